#include "ICA/Messages/PendingRecords.h"

#include "ICA/Messages/Invite.h"
#include "ICA/Messages/MessageTimes.h"
#include "ICA/Messages/Request.h"
#include "Util/HalmoraError.h"

namespace Halmora::ICA {

using ASN1::TimeField;

PendingBase::PendingBase(const UnsignedMessage& message, const SecByteBlock& secret)
    : version(message.version),
      notBefore(message.notBefore),
      notAfter(message.notAfter),
      secret(secret),
      salt(message.salt),
      messageHash(message.getMessageHash()),
      certificate(message.getSenderCertificate()),
      email(message.recipientEmail),
      exchangeId(message.exchangeId)
{}

bool PendingBase::isNotYetValid() const
{
    return isTooEarly(ASN1::currentTime(), notBefore);
}

bool PendingBase::hasExpired() const
{
    return isTooLate(ASN1::currentTime(), notAfter);
}

void PendingBase::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeSequence(target, version, TimeField{notBefore}, TimeField{notAfter}, secret, salt,
                         messageHash, certificate, email, exchangeId);
}

void PendingBase::BERDecode(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder record(source);
    record.requireDefiniteLength();
    ASN1::decode(record, version, TimeField{notBefore}, TimeField{notAfter}, secret, salt, messageHash,
                 certificate, email, exchangeId);
    record.MessageEnd();
}

PendingInvitation::PendingInvitation(const Invite& invite)
    : PendingBase(invite, SecByteBlock()),
      agreementKey(invite.agreementKey),
      invitationData(invite.additionalData)
{}

void PendingInvitation::DEREncode(BufferedTransformation& target) const
{
    if (!invitationData)
        throw HALMORA_ERROR(HEC_MessagePendingInvitationAddDataNull);
    if (!agreementKey)
        throw HALMORA_ERROR(HEC_MessagePendingInvitationAgreementKeyIsNull);

    ASN1::DERSequenceEncoder record(target);
    PendingBase::DEREncode(record);
    ASN1::encode(record, *invitationData, *agreementKey);
    record.MessageEnd();
}

void PendingInvitation::BERDecode(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder record(source);
    PendingBase::BERDecode(record);
    invitationData = decodeInvAdditionalData(record);
    agreementKey = decodePrivAgreeKey(record);
    record.MessageEnd();
}

PendingRequest::PendingRequest(const Request& request)
    : PendingBase(request, request.getHmacKey()),
      inviterCertificate(request.inviterCertificate),
      agreementKey(request.agreementKey),
      receiveKey(request.receiveKey),
      sendKey(request.sendKey),
      invitationData(request.invitationData),
      credentialsId(request.credentialsId)
{}

void PendingRequest::DEREncode(BufferedTransformation& target) const
{
    if (!invitationData)
        throw HALMORA_ERROR(HEC_MessagePendingInvitationAddDataNull);
    if (!agreementKey)
        throw HALMORA_ERROR(HEC_MessageAgreementPrivateKeyIsNull);

    ASN1::DERSequenceEncoder record(target);
    PendingBase::DEREncode(record);
    ASN1::encode(record, inviterCertificate, *agreementKey, receiveKey, sendKey, *invitationData,
                 credentialsId);
    record.MessageEnd();
}

void PendingRequest::BERDecode(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder record(source);
    PendingBase::BERDecode(record);
    inviterCertificate.BERDecode(record);
    agreementKey = decodePrivAgreeKey(record);
    ASN1::decode(record, receiveKey, sendKey);
    invitationData = decodeInvAdditionalData(record);

    credentialsId = {KeyType::RSA4096, 0};
    if (ASN1::nextIs(record, ASN1::universalConstructed, CryptoPP::SEQUENCE))
        credentialsId.BERDecode(record);
    record.MessageEnd();
}

} // namespace Halmora::ICA
