#pragma once

#include "Util/Bytes.h"
#include "Util/Clonable.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Halmora::Util {

namespace ASN1 {

/// The cipher that a key selects for the data packets.
enum class SymmetricEncryptionAlgID {
    NoEncryption = 0,
    AES256 = 9
};

} // namespace ASN1

/// The size in bytes of every key that we generate or derive for AES-256.
inline constexpr std::size_t symmetricKeySize = 32;

/// A versioned symmetric key. A key has no lock: objects that are shared between threads hand out clones.
class IKey : public ASN1Object, public Clonable<std::unique_ptr<IKey>> {
public:
    /// Reads a key record. Throws `HEC_PrivKeyAgreePrivateKeyTypeUnknown` for a kind that we don't know.
    static std::unique_ptr<IKey> keyFromBER(BufferedTransformation& source);

    void DEREncode(BufferedTransformation& target) const override;
    /// Throws `HEC_NotPermittedOperation`: only `keyFromBER` can pick the record's class.
    void BERDecode(BufferedTransformation& source) override;

    /// The same kind, version and bytes.
    bool equals(const IKey& other) const;

    /// A writer of the encrypted data packet under this key. It owns the attachment.
    std::unique_ptr<BufferedTransformation> createEncryptFilter(BufferedTransformation* attachment) const;

    /// Records, packets and key rings hold the version's 32 bits as an unsigned number.
    int getKeyVersion() const { return keyVersion; }
    void setKeyVersion(int version) { keyVersion = version; }

    virtual const SecByteBlock& getKeyBytes() const = 0;
    virtual ASN1::SymmetricEncryptionAlgID getAlgorithmId() const = 0;
    /// Writes a line about the key, without its bytes, to the standard wide output.
    virtual void print() const = 0;

protected:
    enum class RecordType : byte {
        AES256 = 1,
        NoEncryption = 2
    };

    explicit IKey(int version) : keyVersion(version) {}

private:
    virtual RecordType getRecordType() const = 0;
    /// The part of the record that follows the version.
    virtual void encodeKeyMaterial(BufferedTransformation& target) const = 0;
    virtual void decodeKeyMaterial(BufferedTransformation& source) = 0;

    int keyVersion;
};

class AES256Key final : public IKey {
public:
    AES256Key(const SecByteBlock& keyBytes, int version) : IKey(version), keyBytes(keyBytes) {}

    /// Replaces the bytes by fresh random ones.
    void generateKey();

    std::unique_ptr<IKey> clone() const override { return std::make_unique<AES256Key>(*this); }
    const SecByteBlock& getKeyBytes() const override { return keyBytes; }
    ASN1::SymmetricEncryptionAlgID getAlgorithmId() const override;
    void print() const override;

private:
    RecordType getRecordType() const override { return RecordType::AES256; }
    void encodeKeyMaterial(BufferedTransformation& target) const override;
    void decodeKeyMaterial(BufferedTransformation& source) override;

    SecByteBlock keyBytes;
};

/// The key of objects that are stored in the clear. It has no bytes.
class NoEncryptionKey final : public IKey {
public:
    explicit NoEncryptionKey(int version) : IKey(version) {}

    /// The one with version -1.
    static const NoEncryptionKey& instance();

    std::unique_ptr<IKey> clone() const override { return std::make_unique<NoEncryptionKey>(*this); }
    const SecByteBlock& getKeyBytes() const override { return noBytes; }
    ASN1::SymmetricEncryptionAlgID getAlgorithmId() const override;
    void print() const override;

private:
    RecordType getRecordType() const override { return RecordType::NoEncryption; }
    void encodeKeyMaterial(BufferedTransformation&) const override {}
    void decodeKeyMaterial(BufferedTransformation&) override {}

    SecByteBlock noBytes;
};

/// Keys by their version. The newest full AES-256 key encrypts; any of them decrypts.
using KeyRing = std::map<std::uint32_t, std::unique_ptr<IKey>>;

/// Whether new data may be encrypted under the key. A key ring comes from whoever last wrote the listing or
/// record that holds it, and a writer could plant one that any reader knows, or none at all.
bool isFullAES256Key(const IKey& key);

/// Stores the key under its version, in place of an earlier one.
void addKey(KeyRing& ring, std::unique_ptr<IKey> key);
KeyRing cloneKeys(const KeyRing& ring);
/// The newest key of the ring for which `isFullAES256Key` holds, or null.
const IKey* newestFullAES256Key(const KeyRing& ring);

} // namespace Halmora::Util
