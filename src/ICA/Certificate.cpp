#include "ICA/Certificate.h"

#include "Util/ASN1/Time.h"
#include "Util/HalmoraError.h"
#include "Util/ScopeGuard.h"

namespace Halmora::ICA {
namespace {

constexpr std::size_t serialNumberSize = 20;

CryptoPP::Integer newSerialNumber(RandomNumberGenerator& random)
{
    SecByteBlock bytes(1 + serialNumberSize);
    random.GenerateBlock(bytes, bytes.size());
    bytes[0] = 0;
    return {bytes, bytes.size()};
}

} // namespace

Certificate::Certificate()
{
    fields.notBefore = fields.notAfter = Util::ASN1::currentTime();
}

Certificate::Certificate(std::int64_t notAfter, const std::wstring& givenName, const std::wstring& surname,
                         const std::wstring& email, std::unique_ptr<IPubKey> publicKey,
                         RandomNumberGenerator& random, std::uint32_t pathLen, bool isCA)
{
    init(notAfter, givenName, surname, email, std::move(publicKey), random);
    fields.purpose = CertificatePurpose::Signing;
    fields.isCA = isCA;
    fields.pathLen = pathLen;
}

Certificate::Certificate(std::int64_t notAfter, const std::wstring& givenName, const std::wstring& surname,
                         const std::wstring& email, std::unique_ptr<IPubKey> publicKey,
                         RandomNumberGenerator& random)
{
    init(notAfter, givenName, surname, email, std::move(publicKey), random);
    fields.purpose = CertificatePurpose::KeyAgreement;
}

void Certificate::init(std::int64_t notAfter, const std::wstring& givenName, const std::wstring& surname,
                       const std::wstring& email, std::unique_ptr<IPubKey> publicKey,
                       RandomNumberGenerator& random)
{
    isEncodingOnlyWithSerCert = false;
    fields.serialNumber = newSerialNumber(random);
    fields.notBefore = Util::ASN1::currentTime();
    fields.notAfter = notAfter;
    fields.subject = {givenName + L" " + surname, givenName, surname, email};
    fields.publicKey = std::move(publicKey);
}

Certificate::Certificate(const Certificate& other)
    : isEncodingOnlyWithSerCert(other.isEncodingOnlyWithSerCert),
      serNotChainCertDER(other.serNotChainCertDER),
      fields(other.fields),
      tbs(other.tbs),
      signature(other.signature),
      wasSigned(other.wasSigned),
      issuer(other.issuer ? other.issuer->clone() : nullptr),
      verifyResult(other.verifyResult)
{}

Certificate& Certificate::operator=(const Certificate& other)
{
    return *this = Certificate(other);
}

std::unique_ptr<Certificate> Certificate::clone() const
{
    return std::make_unique<Certificate>(*this);
}

HalmoraErrorCode Certificate::sign(const IPrivSignKey& key, const Certificate& givenIssuer,
                                   RandomNumberGenerator& random)
{
    Util::ScopeGuard unsign([this] {
        wasSigned = false;
        signature.New(0);
        issuer.reset();
        verifyResult = HEC_UnknownError;
    });

    if (!isEncodingOnlyWithSerCert) {
        issuer = copyIssuer(givenIssuer);
        buildAndSign(key, random);
    }
    if (const HalmoraErrorCode result = checkValidity(); result != HEC_NoError)
        throw HALMORA_ERROR(HEC_CertificateIsNotVerifiedAfterSigning).setChild(HALMORA_ERROR_FROM(result));

    unsign.active = false;
    wasSigned = true;
    return HEC_NoError;
}

std::unique_ptr<Certificate> Certificate::copyIssuer(const Certificate& given) const
{
    const bool selfSigned = fields.purpose == CertificatePurpose::Signing && equals(given);
    return selfSigned ? nullptr : given.clone();
}

void Certificate::buildAndSign(const IPrivSignKey& key, RandomNumberGenerator& random)
{
    fields.signatureAlgorithm = key.signatureAlgorithmOid();
    tbs = fields.buildTbs(issuer ? issuer->fields.subject : fields.subject);
    signature = key.sign(tbs, random);
    // An earlier result was about another signature.
    verifyResult = HEC_UnknownError;
}

const IPubSignKey& Certificate::getPublicSignKey() const
{
    if (!fields.publicKey)
        throw HALMORA_ERROR(HEC_CertificateSignerKeyIsNull);
    if (fields.purpose != CertificatePurpose::Signing)
        throw HALMORA_ERROR(HEC_CertificateIsNotForSigning);
    if (const auto* key = dynamic_cast<const IPubSignKey*>(fields.publicKey.get()))
        return *key;
    throw HALMORA_ERROR(HEC_CertificateKeyIsNotForSigning);
}

const IPubAgreeKey& Certificate::getPublicAgreeKey() const
{
    if (!fields.publicKey)
        throw HALMORA_ERROR(HEC_CertificateAgreeKeyIsNull);
    if (fields.purpose != CertificatePurpose::KeyAgreement)
        throw HALMORA_ERROR(HEC_CertificateIsNotForAgree);
    if (const auto* key = dynamic_cast<const IPubAgreeKey*>(fields.publicKey.get()))
        return *key;
    throw HALMORA_ERROR(HEC_CertificateKeyIsNotForAgree);
}

Certificate Certificate::getIssuerOrSelf() const
{
    if (issuer)
        return *issuer;
    if (fields.purpose == CertificatePurpose::Signing)
        return *this;
    throw HALMORA_ERROR(HEC_CertificateIssuerCertUnknown);
}

bool Certificate::hasEmail(const std::wstring& email) const
{
    return StringHelper::toLowerTrimmed(getEmail()) == StringHelper::toLowerTrimmed(email);
}

bool Certificate::isEmailInChain(const std::wstring& email) const
{
    return hasEmail(email) || (issuer && issuer->isEmailInChain(email));
}

bool Certificate::equals(const Certificate& other) const
{
    if (!fields.equals(other.fields) || signature != other.signature)
        return false;
    return issuer && other.issuer ? issuer->equals(*other.issuer) : !issuer && !other.issuer;
}

} // namespace Halmora::ICA
