#pragma once

#include "ICA/Keys/KeyInterfaces.h"

#include <cryptopp/integer.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Halmora::ICA {

/// What a certificate's key is for, from its keyUsage extension.
enum class CertificatePurpose {
    None = 0,
    Signing = 1,
    KeyAgreement = 2,
    /// Known, but not supported: no certificate of this purpose is built or read.
    DataEncipherment = 3
};

/// The path length of a CA whose certificate sets none.
inline constexpr std::uint32_t unlimitedPathLen = std::numeric_limits<std::uint32_t>::max();

/// Whom a certificate is about.
struct CertificateSubject {
    bool operator==(const CertificateSubject& other) const = default;

    std::wstring commonName;
    std::wstring givenName;
    std::wstring surname;
    std::wstring email;
};

/// An X.509 AlgorithmIdentifier whose parameters are NULL.
void encodeAlgorithm(BufferedTransformation& target, const OID& algorithm);
OID decodeAlgorithm(BufferedTransformation& source);

/// What we keep of the to-be-signed part (TBS) of an X.509 certificate. Only `Certificate` needs this.
struct CertificateFields {
    SecByteBlock buildTbs(const CertificateSubject& issuer) const;
    static CertificateFields decodeTbs(const SecByteBlock& tbs);

    bool equals(const CertificateFields& other) const;

    std::int32_t version = 3;
    CryptoPP::Integer serialNumber;
    OID signatureAlgorithm;
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
    CertificateSubject subject;
    std::shared_ptr<const IPubKey> publicKey;
    CertificatePurpose purpose = CertificatePurpose::None;
    /// Only a signing certificate can be a CA, and only a CA's path length means anything.
    bool isCA = false;
    std::uint32_t pathLen = 1;
};

} // namespace Halmora::ICA
