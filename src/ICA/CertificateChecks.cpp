#include "ICA/Certificate.h"
#include "ICA/CertificateSet.h"
#include "Util/ASN1/Time.h"

namespace Halmora::ICA {
namespace {

/// A user, who is no CA, issues the certificates of his agreement keys. So he may stand second in a chain.
constexpr unsigned maxDepthOfNonCA = 2;

} // namespace

HalmoraErrorCode Certificate::checkValidity() const
{
    return checkValidity(Util::ASN1::currentTime());
}

HalmoraErrorCode Certificate::checkValidity(std::int64_t now) const
{
    if (!issuer)
        return checkSelfSignature();
    if (const HalmoraErrorCode result = checkIssuerSignature(); result != HEC_NoError)
        return result;
    if (fields.version == 0)
        return CVR_OldVersion;
    if (now - clockTolerance > fields.notAfter)
        return CVR_CertificateExpired;
    if (now + clockTolerance < fields.notBefore)
        return CVR_CertificateFromFuture;
    return HEC_NoError;
}

HalmoraErrorCode Certificate::checkSelfSignature() const
{
    if (fields.purpose != CertificatePurpose::Signing)
        return HEC_CertificateIsNotForSigning;
    if (!fields.publicKey)
        return HEC_CertificateSignerKeyIsNull;
    const auto* key = dynamic_cast<const IPubSignKey*>(fields.publicKey.get());
    if (!key)
        return CVR_CertificateSubjectKeyIsNotForSign;

    try {
        return key->verify(signature, tbs, fields.signatureAlgorithm) ? HEC_NoError
                                                                      : CVR_SelfSignatureNotVerified;
    } catch (const CryptoPP::Exception&) {
        return CVR_SelfSignatureNotVerified;
    }
}

HalmoraErrorCode Certificate::checkIssuerSignature() const
{
    try {
        const bool verified = issuer->getPublicSignKey().verify(signature, tbs, fields.signatureAlgorithm);
        return verified ? HEC_NoError : CVR_SignatureNotVerified;
    } catch (const std::exception&) {
        return CVR_UnknownVerifyError;
    }
}

HalmoraErrorCode Certificate::verifyChain(bool skipTrustCheck, unsigned depth)
{
    if (verifyResult == HEC_UnknownError) {
        const HalmoraErrorCode result =
            issuer ? verifyIssued(skipTrustCheck, depth) : verifyRoot(skipTrustCheck);
        const HalmoraErrorCode pathResult = checkPathLength(depth);
        verifyResult = pathResult != HEC_NoError ? pathResult : result;
    }
    return verifyResult;
}

HalmoraErrorCode Certificate::verifyIssued(bool skipTrustCheck, unsigned depth)
{
    const HalmoraErrorCode own = checkValidity();
    if (own != HEC_NoError && own != CVR_CertificateExpired && own != CVR_CertificateFromFuture)
        return own;
    if (const HalmoraErrorCode result = issuer->verifyChain(skipTrustCheck, depth + 1); result != HEC_NoError)
        return result;

    // A user speaks for his own address only.
    if (!issuer->fields.isCA && !hasEmail(issuer->getEmail()))
        return CVR_NonCAPathLenOverTwo;
    return HEC_NoError;
}

HalmoraErrorCode Certificate::verifyRoot(bool skipTrustCheck) const
{
    if (!skipTrustCheck &&
        (fields.purpose != CertificatePurpose::Signing || !TrustedCAs::instance().contains(*this)))
        return CVR_SelfSignedButNotTrusted;
    return checkSelfSignature();
}

// Unlike in X.509, a path length counts the whole chain up to and with its own certificate. The service's
// authorities are made for this rule.
HalmoraErrorCode Certificate::checkPathLength(unsigned depth) const
{
    if (fields.purpose != CertificatePurpose::Signing || depth <= maxDepthOfNonCA)
        return HEC_NoError;
    if (!fields.isCA)
        return CVR_NonCAPathLenOverTwo;
    return fields.pathLen < depth ? CVR_CAButPathLenConstraintError : HEC_NoError;
}

} // namespace Halmora::ICA
