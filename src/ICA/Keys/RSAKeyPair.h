#pragma once

#include "Util/Bytes.h"

#include <memory>

namespace CryptoPP {
class RSAFunction;
class InvertibleRSAFunction;
} // namespace CryptoPP

// The numbers of an RSA key, which signing and agreement keys hold alike. Copies share them: they are
// replaced, never changed.

namespace Halmora::ICA {

/// The algorithm's number in the typed records of private keys, and in those of encrypted secrets.
inline constexpr byte rsaPrivateKeyType = 0;
inline constexpr byte rsaAgreeInfoType = 1;

/// A modulus and a public exponent, stored as an X.509 SubjectPublicKeyInfo.
class RSAPublicHalf : public ASN1Object {
public:
    RSAPublicHalf();
    /// Takes only the public numbers, also of a private key.
    RSAPublicHalf(const CryptoPP::RSAFunction& function);

    const CryptoPP::RSAFunction& function() const { return *numbers; }
    bool operator==(const RSAPublicHalf& other) const;

    void DEREncode(BufferedTransformation& target) const override;
    /// Refuses numbers so large that using them would stall the reader.
    void BERDecode(BufferedTransformation& source) override;

private:
    std::shared_ptr<const CryptoPP::RSAFunction> numbers;
};

/// A private key with its public half, stored as a PKCS#8 PrivateKeyInfo.
class RSAKeyPair : public ASN1Object {
public:
    RSAKeyPair();
    RSAKeyPair(CryptoPP::RandomNumberGenerator& random, unsigned modulusBits);

    const CryptoPP::InvertibleRSAFunction& function() const { return *numbers; }
    RSAPublicHalf publicHalf() const;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

private:
    std::shared_ptr<const CryptoPP::InvertibleRSAFunction> numbers;
};

} // namespace Halmora::ICA
