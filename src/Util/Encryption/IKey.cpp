/*
 * Stores versioned keys as tagged records and keeps them in rings ordered by version. The base
 * class writes the kind and the version, and each kind of key adds its own material; reading goes
 * the other way, through `keyFromBER`, which needs the kind before it can create the object. Rings
 * own their keys, and encryption takes its key from the high end of the ring.
 */
#include "Util/Encryption/IKey.h"

#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/Record.h"
#include "Util/HalmoraError.h"
#include "Util/Lifetime.h"

#include <iostream>

namespace Halmora::Util {
namespace {

HALMORA_DESTROYED_LAST const NoEncryptionKey sharedNoEncryptionKey(-1);

} // namespace

std::unique_ptr<IKey> IKey::keyFromBER(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::Key);
    RecordType type{};
    std::uint32_t version = 0;
    ASN1::decode(record, ASN1::EnumeratedField{type}, version);

    std::unique_ptr<IKey> key;
    if (type == RecordType::AES256)
        key = std::make_unique<AES256Key>(SecByteBlock(), static_cast<int>(version));
    else if (type == RecordType::NoEncryption)
        key = std::make_unique<NoEncryptionKey>(static_cast<int>(version));
    else
        throw HALMORA_ERROR(HEC_PrivKeyAgreePrivateKeyTypeUnknown);

    // The AES key starts with no bytes and gets them here. The record may be closed only after
    // this, since its end is checked against what has been read.
    key->decodeKeyMaterial(record);
    record.MessageEnd();
    return key;
}

void IKey::DEREncode(BufferedTransformation& target) const
{
    const RecordType type = getRecordType();
    // The cast keeps all 32 bits: version -1 is written as 4294967295, and `keyFromBER` casts it
    // back to -1.
    ASN1::encodeRecord(target, Tag::Key, ASN1::EnumeratedField{type}, static_cast<std::uint32_t>(keyVersion),
                       [this](BufferedTransformation& record) { encodeKeyMaterial(record); });
}

void IKey::BERDecode(BufferedTransformation&)
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

bool IKey::equals(const IKey& other) const
{
    return getRecordType() == other.getRecordType() && keyVersion == other.keyVersion &&
           getKeyBytes() == other.getKeyBytes();
}

std::unique_ptr<BufferedTransformation> IKey::createEncryptFilter(BufferedTransformation* attachment) const
{
    return std::make_unique<ASN1::SymmetricallyEncryptedDataPacketEncoderFilter>(
        getKeyBytes(), static_cast<std::uint32_t>(keyVersion), getAlgorithmId(), attachment);
}

void AES256Key::generateKey()
{
    // The version stays as it was, so a caller that needs to tell the new key from the old one has
    // to set another.
    keyBytes = randomBytes(symmetricKeySize);
}

ASN1::SymmetricEncryptionAlgID AES256Key::getAlgorithmId() const
{
    return ASN1::SymmetricEncryptionAlgID::AES256;
}

void AES256Key::print() const
{
    std::wcout << L"KeyVersion: " << std::to_wstring(getKeyVersion()) << std::endl;
}

void AES256Key::encodeKeyMaterial(BufferedTransformation& target) const
{
    ASN1::encode(target, keyBytes);
}

void AES256Key::decodeKeyMaterial(BufferedTransformation& source)
{
    ASN1::decode(source, keyBytes);
}

const NoEncryptionKey& NoEncryptionKey::instance()
{
    return sharedNoEncryptionKey;
}

ASN1::SymmetricEncryptionAlgID NoEncryptionKey::getAlgorithmId() const
{
    return ASN1::SymmetricEncryptionAlgID::NoEncryption;
}

void NoEncryptionKey::print() const
{
    std::wcout << L"noencryption key" << std::endl;
}

bool isFullAES256Key(const IKey& key)
{
    return key.getAlgorithmId() == ASN1::SymmetricEncryptionAlgID::AES256 &&
           key.getKeyBytes().size() == symmetricKeySize;
}

void addKey(KeyRing& ring, std::unique_ptr<IKey> key)
{
    // As an unsigned number, version -1 becomes 4294967295 and sorts after every smaller version.
    const auto version = static_cast<std::uint32_t>(key->getKeyVersion());
    ring[version] = std::move(key);
}

KeyRing cloneKeys(const KeyRing& ring)
{
    KeyRing clones;
    for (const auto& [version, key] : ring)
        clones.emplace(version, key->clone());
    return clones;
}

const IKey* newestFullAES256Key(const KeyRing& ring)
{
    // Walks from the highest version down and passes over keys that don't qualify. With full
    // AES-256 keys at 1 and 3 and a `NoEncryptionKey` at 4, the result is key 3. The ring still
    // owns it, so the pointer ends with that entry.
    for (auto key = ring.rbegin(); key != ring.rend(); ++key) {
        if (isFullAES256Key(*key->second))
            return key->second.get();
    }
    return nullptr;
}

} // namespace Halmora::Util
