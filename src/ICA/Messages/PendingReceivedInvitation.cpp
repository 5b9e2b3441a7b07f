#include "ICA/Messages/ICARoamingProfile.h"
#include "ICA/Messages/Invite.h"
#include "ICA/Messages/MessageKeys.h"
#include "ICA/Messages/Outcome.h"
#include "ICA/Messages/PendingRecords.h"
#include "ICA/Messages/Request.h"

namespace Halmora::ICA {
namespace {

HalmoraErrorCode checkPassword(const PendingReceivedInvitation& invitation, const SecByteBlock& password)
{
    if (!invitation.passwordRequired && !password.empty())
        return HEC_MessagePasswordProvidedButNoPasswordRequired;

    const SecByteBlock key =
        deriveHmacKey(password, toBytes(invitationLabel), invitation.salt, passwordIterations);
    const bool matches = isHmacOf(invitation.invitationHmac, key, invitation.invitationDer);
    return matches ? HEC_NoError : HEC_MessageHMACError;
}

HalmoraErrorCode buildRequest(const PendingReceivedInvitation& invitation, const ICARoamingProfile& profile,
                              Message& request)
{
    ReqAdditionalDataSimple answer;
    const auto findAccounts = [&] { answer = invitation.invitationData.value().makeRequestData(profile); };
    if (const HalmoraErrorCode error =
            outcomeOf(HEC_MessageUnknownErrorWhileCreatingReplyRequestAddData, findAccounts))
        return error;

    try {
        // The members of a group have keys of one size.
        const KeyType keyType = invitation.certificate.getPublicAgreeKey().keyType();
        const AgreementCredentials credentials = profile.getAgreementCredentials(keyType);
        request = Message(std::make_unique<Request>(invitation, std::move(answer), credentials));
    } catch (const T_DerivedHalmoraError<HEC_KeyTypeUnavailable>&) {
        return HEC_MessageAgreementCredentialsCreationFailed;
    } catch (const std::exception&) {
        return HEC_MessageUnknownErrorWhileCreatingReplyRequest;
    }
    return HEC_NoError;
}

} // namespace

PendingReceivedInvitation::PendingReceivedInvitation(const Invite& invite, const SecByteBlock& invitationDer,
                                                     const SecByteBlock& invitationHmac,
                                                     std::uint64_t serverMessageId)
    : PendingInvitation(invite),
      passwordRequired(invite.isPasswordRequired()),
      invitationDer(invitationDer),
      invitationHmac(invitationHmac),
      serverMessageId(serverMessageId)
{}

HalmoraErrorCode PendingReceivedInvitation::accept(ICARoamingProfile& profile,
                                                   const SecByteBlock& password) const
{
    if (const HalmoraErrorCode error = checkPassword(*this, password))
        return error;

    Message request;
    if (const HalmoraErrorCode error = buildRequest(*this, profile, request))
        return error;
    if (const HalmoraErrorCode error = request.prepareToSend(profile))
        return error;
    profile.addMessageToBeSent(MessageToBeSent(serverMessageId, request));
    return HEC_NoError;
}

void PendingReceivedInvitation::DEREncode(BufferedTransformation& target) const
{
    if (!invitationData)
        throw HALMORA_ERROR(HEC_MessagePendingRecInvAddDataNull);

    ASN1::DERSequenceEncoder record(target);
    PendingBase::DEREncode(record);
    ASN1::encode(record, *invitationData, passwordRequired, invitationDer, invitationHmac, serverMessageId);
    record.MessageEnd();
}

void PendingReceivedInvitation::BERDecode(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder record(source);
    PendingBase::BERDecode(record);
    invitationData = decodeInvAdditionalData(record);
    ASN1::decode(record, passwordRequired, invitationDer, invitationHmac);

    serverMessageId = 0;
    if (ASN1::nextIs(record, ASN1::universalPrimitive, CryptoPP::INTEGER))
        ASN1::decode(record, serverMessageId);
    record.MessageEnd();
}

} // namespace Halmora::ICA
