#include "ICA/Messages/Request.h"

#include "ICA/Messages/ICARoamingProfile.h"
#include "ICA/Messages/MessageKeys.h"
#include "ICA/Messages/OK.h"
#include "ICA/Messages/Outcome.h"

#include <algorithm>

namespace Halmora::ICA {
namespace {

constexpr std::size_t minAgreedSecretSize = 64;
constexpr std::size_t directionKeySize = 32;

bool asksForAccountOn(const InvAdditionalDataSimple& offer, const Uri& cloud)
{
    const auto isTheCloud = [&](const Uri& other) {
        return other.schemeAndAuthority() == cloud.schemeAndAuthority();
    };
    return std::ranges::any_of(offer.requiredClouds, isTheCloud) ||
           std::ranges::any_of(offer.optionalClouds, isTheCloud);
}

} // namespace

Request::Request() : UnsignedMessage(MT_Request) {}

Request::Request(const PendingReceivedInvitation& invitation, ReqAdditionalDataSimple additionalData,
                 const AgreementCredentials& credentials)
    : UnsignedMessage(MT_Request, invitation.messageHash, invitation.certificate.getEmail(),
                      invitation.secret, invitation.exchangeId),
      requesterCertificate(credentials.certificate),
      additionalData(std::move(additionalData)),
      invitationData(invitation.invitationData),
      inviterCertificate(invitation.certificate),
      credentialsId(credentials.id),
      invitationSalt(invitation.salt)
{
    if (credentials.privateKey) {
        agreementKey = credentials.privateKey->clone();
        agreeInfo = agreementKey->agreeWith(inviterCertificate.getPublicAgreeKey(), agreedSecret);
    }
}

std::unique_ptr<UnsignedMessage> Request::clone() const
{
    return std::make_unique<Request>(*this);
}

HalmoraErrorCode Request::initAuthentication(const ICARoamingProfile& profile)
{
    if (purpose == MP_Receive) {
        if (const HalmoraErrorCode error = openAgreedSecret(profile))
            return error;
    }
    return deriveKeys();
}

HalmoraErrorCode Request::openAgreedSecret(const ICARoamingProfile& profile)
{
    const std::optional<PendingInvitation> invitation = profile.getPendingSentInvitation(exchangeId);
    if (!invitation)
        return HEC_MessageNoCorrespondingSentInvitationFound;
    secret = invitation->secret;
    previousMessageHash = invitation->messageHash;
    invitationSalt = invitation->salt;

    if (!agreeInfo)
        return HEC_MessagePublicAgreementInfoIsNull;
    if (!invitation->agreementKey)
        return HEC_MessageAgreementPrivateKeyIsNull;
    try {
        agreedSecret = invitation->agreementKey->decryptAgreeInfo(*agreeInfo);
    } catch (const std::exception&) {
        return HEC_MessageUnknownAgreementError;
    }
    return HEC_NoError;
}

HalmoraErrorCode Request::deriveKeys()
{
    if (agreedSecret.size() < minAgreedSecretSize)
        return HEC_MessageAgreedKeyIsTooSmall;

    const SecByteBlock bothKeys = computeHmac(agreedSecret, concatenate({invitationSalt, salt}));
    const SecByteBlock inviteeKey(bothKeys.data(), directionKeySize);
    const SecByteBlock inviterKey(bothKeys.data() + directionKeySize, directionKeySize);
    sendKey = purpose == MP_Send ? inviteeKey : inviterKey;
    receiveKey = purpose == MP_Send ? inviterKey : inviteeKey;
    return initHmacKey(concatenate({secret, inviteeKey}), replyIterations);
}

HalmoraErrorCode Request::storePending(ICARoamingProfile& profile)
{
    if (purpose != MP_Send)
        return HEC_MessagePurpNotSendIt;
    profile.addPendingRequest(PendingRequest(*this));
    return HEC_NoError;
}

HalmoraErrorCode Request::clientVerify(const ICARoamingProfile& profile) const
{
    if (const HalmoraErrorCode error = UnsignedMessage::clientVerify(profile))
        return error;

    const std::optional<PendingInvitation> invitation = profile.getPendingSentInvitation(exchangeId);
    if (!invitation)
        return HEC_MessageNoCorrespondingSentInvitationFound;
    if (invitation->isNotYetValid())
        return HEC_MessageClientPendingInviteNotValidBefore;
    if (invitation->hasExpired())
        return HEC_MessageClientPendingInviteNotValidAfter;

    if (const HalmoraErrorCode error = checkSenderIsSigner())
        return error;
    if (!isSameAddress(requesterCertificate.getEmail(), invitation->email))
        return HEC_MessageClientRecursiveIssuerEmailCheck;
    return checkAccounts(*invitation);
}

// Every account named here is given access to the group's storage. On our own service an account is an
// address, so it must be the invitee's. A group matches accounts to its containers without looking at the
// scheme, so naming another cloud must be no way around that.
HalmoraErrorCode Request::checkAccounts(const PendingInvitation& invitation) const
{
    if (!additionalData)
        return HEC_MessageRequestAddDataNull;
    if (!invitation.invitationData)
        return HEC_MessageInvitationAndRequestAddDataTypeDoesNotMatch;

    for (const auto& [cloud, userName] : additionalData->cloudAccounts) {
        const bool isForeign = cloud.scheme == productUriScheme && !isSameAddress(userName, invitation.email);
        if (isForeign || !asksForAccountOn(*invitation.invitationData, cloud))
            return HEC_MessageClientRecursiveIssuerEmailCheck;
    }
    return HEC_NoError;
}

HalmoraErrorCode Request::processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                         const SecByteBlock& hmac, std::uint64_t serverMessageId)
{
    if (const HalmoraErrorCode error = checkHmac(unsignedDer, hmac))
        return error;
    const std::optional<PendingInvitation> invitation = profile.getPendingSentInvitation(exchangeId);
    if (!invitation)
        return HEC_MessageNoCorrespondingSentInvitationFound;

    if (const HalmoraErrorCode error =
            befriend(profile, invitation->email, requesterCertificate, sendKey, receiveKey))
        return error;
    if (const HalmoraErrorCode error = queueNewMember(profile, *invitation, serverMessageId))
        return error;

    profile.removePendingSentInvitation(invitation->exchangeId);
    profile.markMessageHandled(serverMessageId);
    return HEC_NoError;
}

// The group and the permission are those that the inviter offered, whatever the request says.
HalmoraErrorCode Request::queueNewMember(ICARoamingProfile& profile, const PendingInvitation& invitation,
                                         std::uint64_t serverMessageId) const
{
    OKAdditionalDataSimple okData;
    const auto describeGroup = [&] { okData = makeOKData(invitation.invitationData); };
    if (const HalmoraErrorCode error =
            outcomeOf(HEC_MessageUnknownErrorWhileCreatingReplyOKAddData, describeGroup))
        return error;

    Message ok(OK::create(*this, std::move(okData)));
    if (const HalmoraErrorCode error = ok.prepareToSend(profile))
        return error;

    const InvAdditionalDataSimple& offer = invitation.invitationData.value();
    const bool isQueued =
        profile.addGroupInfoTask(offer.groupUri, MessageToBeSent(serverMessageId, ok), requesterCertificate,
                                 additionalData.value().cloudAccounts, offer.permission);
    return isQueued ? HEC_NoError : taskRefused;
}

void Request::DEREncodeBody(BufferedTransformation& target) const
{
    if (!agreeInfo)
        throw HALMORA_ERROR(HEC_MessagePublicAgreementInfoIsNull);
    if (!additionalData)
        throw HALMORA_ERROR(HEC_MessageRequestAddDataNull);
    ASN1::encodeSequence(target, requesterCertificate, *agreeInfo, *additionalData);
}

void Request::BERDecodeBody(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder body(source);
    requesterCertificate.BERDecode(body);
    agreeInfo = decodePubAgreeInfo(body);
    additionalData = decodeReqAdditionalData(body);
    body.MessageEnd();
}

} // namespace Halmora::ICA
