#pragma once

#include "ICA/Keys/AgreeInfoRSA.h"
#include "ICA/Keys/KeyInterfaces.h"
#include "ICA/Keys/RSAKeyPair.h"

namespace Halmora::ICA {

/// Encrypts small secrets with RSAES-OAEP and SHA-1.
class PubAgreeKeyRSA final : public IPubAgreeKey {
public:
    /// An empty key, to be read.
    PubAgreeKeyRSA() = default;
    explicit PubAgreeKeyRSA(const RSAPublicHalf& key) : key(key) {}

    /// The ciphertext is as long as the modulus, and the secret must be 42 bytes shorter than that. Throws
    /// `CryptoPP::Exception` when it isn't, or when the key is unusable.
    SecByteBlock encrypt(const SecByteBlock& secret) const;

    std::unique_ptr<IPubKey> clone() const override;
    std::unique_ptr<IPubAgreeKey> cloneAgreeKey() const override;
    OID algorithmOid() const override;
    bool equals(const IPubKey& other) const override;
    std::unique_ptr<IPrivAgreeKey> newPrivateKey() const override;
    /// `RSA4096` for every modulus that hasn't exactly 1024 bits.
    KeyType keyType() const override;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

private:
    RSAPublicHalf key;
};

/// Opens what its `PubAgreeKeyRSA` encrypted.
class PrivAgreeKeyRSA final : public IPrivAgreeKey {
public:
    /// An empty key, for `decodeKeyMaterial`.
    PrivAgreeKeyRSA() = default;
    /// Generates a key pair, which takes seconds for a large modulus.
    PrivAgreeKeyRSA(unsigned modulusBits, RandomNumberGenerator& random) : key(random, modulusBits) {}

    std::unique_ptr<IPrivAgreeKey> clone() const override;
    std::unique_ptr<IPubAgreeInfo> agreeWith(const IPubAgreeKey& peer, SecByteBlock& secret) const override;
    SecByteBlock decryptAgreeInfo(const IPubAgreeInfo& info) const override;
    SecByteBlock decryptGroupAgreeInfo(const IPubGroupAgreeInfo& info) const override;
    std::unique_ptr<IPubAgreeKey> getPublicKey() const override;
    void encodeKeyMaterial(BufferedTransformation& target) const override;
    void decodeKeyMaterial(BufferedTransformation& source) override;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

private:
    SecByteBlock decrypt(const SecByteBlock& ciphertext) const;

    RSAKeyPair key;
};

} // namespace Halmora::ICA
