#include "ICA/AgreementCredentials.h"

#include "Util/ASN1/Record.h"

namespace Halmora::ICA {

void AgreementCredentialsId::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeSequence(target, ASN1::EnumeratedField{keyType}, id);
}

void AgreementCredentialsId::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeSequence(source, ASN1::EnumeratedField{keyType}, id, ASN1::ignoredRest);
}

AgreementCredentials::AgreementCredentials(Certificate certificate, std::unique_ptr<IPrivAgreeKey> privateKey,
                                           const AgreementCredentialsId& id)
    : certificate(std::move(certificate)), privateKey(std::move(privateKey)), id(id)
{}

AgreementCredentials::AgreementCredentials(const AgreementCredentials& other)
    : AgreementCredentials(other.certificate, other.privateKey ? other.privateKey->clone() : nullptr,
                           other.id)
{}

AgreementCredentials& AgreementCredentials::operator=(const AgreementCredentials& other)
{
    return *this = AgreementCredentials(other);
}

void AgreementCredentials::DEREncode(BufferedTransformation& target) const
{
    if (!privateKey)
        throw ASN1::DEREncodeErr("The agreement credentials have no private key.");
    ASN1::encodeSequence(target, certificate, *privateKey, id);
}

void AgreementCredentials::BERDecode(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder record(source);
    certificate.BERDecode(record);
    privateKey = decodePrivAgreeKey(record);
    if (ASN1::nextIs(record, ASN1::universalConstructed, CryptoPP::SEQUENCE))
        id.BERDecode(record);
    record.MessageEnd();
}

} // namespace Halmora::ICA
