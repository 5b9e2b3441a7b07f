#pragma once

#include "ICA/Keys/KeyInterfaces.h"
#include "ICA/Keys/RSAKeyPair.h"

namespace Halmora::ICA {

/// The signature algorithms that we verify. We sign with the last.
OID sha1WithRsaOid();
OID sha256WithRsaOid();
OID sha512WithRsaOid();

/// Verifies RSASSA-PKCS1-v1_5 signatures.
class PubSignKeyRSA final : public IPubSignKey {
public:
    /// An empty key, to be read.
    PubSignKeyRSA() = default;
    explicit PubSignKeyRSA(const RSAPublicHalf& key) : key(key) {}

    /// Reads the first public key in the text. Throws `BERDecodeErr`.
    static PubSignKeyRSA fromPem(const SecByteBlock& pem);

    std::unique_ptr<IPubKey> clone() const override;
    OID algorithmOid() const override;
    bool equals(const IPubKey& other) const override;
    int keyKind() const override;
    int keyKindVersion() const override;
    bool verify(const SecByteBlock& signature, const SecByteBlock& message,
                const OID& algorithm) const override;
    bool verifyStream(const SecByteBlock& signature, BufferedTransformation& message,
                      const OID& algorithm) const override;
    SecByteBlock publicKeyDer() const override;
    SecByteBlock toPem() const override;
    SecByteBlock hashStream(BufferedTransformation& message) const override;
    SecByteBlock hashBytes(const SecByteBlock& message) const override;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

private:
    RSAPublicHalf key;
};

/// Signs with RSASSA-PKCS1-v1_5 and SHA-512.
class PrivSignKeyRSA final : public IPrivSignKey {
public:
    /// An empty key, for `decodeKeyMaterial`.
    PrivSignKeyRSA() = default;
    /// Generates a key pair, which takes seconds for a large modulus.
    PrivSignKeyRSA(RandomNumberGenerator& random, unsigned modulusBits) : key(random, modulusBits) {}

    std::unique_ptr<IPrivSignKey> clone() const override;
    int keyKind() const override;
    int keyKindVersion() const override;
    SecByteBlock sign(const SecByteBlock& message, RandomNumberGenerator& random) const override;
    SecByteBlock signStream(BufferedTransformation& message, RandomNumberGenerator& random) const override;
    OID signatureAlgorithmOid() const override;
    SecByteBlock privateKeyDer() const override;
    SecByteBlock toPem() const override;
    SecByteBlock publicKeyPem() const override;
    std::unique_ptr<IPubSignKey> getPublicKey() const override;
    void encodeKeyMaterial(BufferedTransformation& target) const override;
    void decodeKeyMaterial(BufferedTransformation& source) override;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

private:
    RSAKeyPair key;
};

} // namespace Halmora::ICA
