/*
 * Confirms a membership and ends the exchange. Inviter and invitee reach the same HMAC key from
 * different sources: the one from the request he received, the other from the record of the
 * request he sent. The inviter's certificate comes from those records too, so initAuthentication
 * has to run before anything is verified. On the invitee's side processMessage then checks the
 * HMAC and who the inviter is, remembers him as a friend, adds the group and drops the request.
 */
#include "ICA/Messages/OK.h"

#include "ICA/Messages/ICARoamingProfile.h"
#include "ICA/Messages/MessageKeys.h"
#include "ICA/Messages/Request.h"
#include "Util/HalmoraError.h"

namespace Halmora::ICA {

OK::OK() : UnsignedMessage(MT_OK) {}

// The request's HMAC key becomes the secret of this message, and the request's hash its previous
// hash, so the new key depends on the messages before it.
OK::OK(const Request& request, OKAdditionalDataSimple additionalData)
    : UnsignedMessage(MT_OK, request.getMessageHash(), request.getSenderCertificate().getEmail(),
                      request.getHmacKey(), request.exchangeId),
      additionalData(std::move(additionalData)),
      replyKey(request.sendKey)
{}

std::unique_ptr<OK> OK::create(const Request& request, OKAdditionalDataSimple additionalData)
{
    // make_unique can't reach the private constructor, so a temporary is built here and handed to
    // a public one.
    return std::make_unique<OK>(OK(request, std::move(additionalData)));
}

std::unique_ptr<UnsignedMessage> OK::clone() const
{
    return std::make_unique<OK>(*this);
}

HalmoraErrorCode OK::initAuthentication(const ICARoamingProfile& profile)
{
    return purpose == MP_Send ? initAsInviter(profile) : initAsInvitee(profile);
}

HalmoraErrorCode OK::initAsInviter(const ICARoamingProfile& profile)
{
    // The record of the sent invitation must still exist at this point, so it may be removed only
    // after the OK has been initialized.
    const std::optional<PendingInvitation> invitation = profile.getPendingSentInvitation(exchangeId);
    if (!invitation)
        return HEC_MessageNoCorrespondingSentInvitationFound;
    inviterCertificate = invitation->certificate;
    return initHmacKey(concatenate({secret, replyKey}), replyIterations);
}

HalmoraErrorCode OK::initAsInvitee(const ICARoamingProfile& profile)
{
    const std::optional<PendingRequest> request = profile.getPendingRequest(exchangeId);
    if (!request)
        return HEC_MessageNoCorrespondingSentRequestFound;
    // Secret and hash are taken from the user's own record, so an OK made for another request
    // fails the HMAC check.
    secret = request->secret;
    previousMessageHash = request->messageHash;
    inviterCertificate = request->inviterCertificate;
    // The receiveKey here is the inviter's sendKey, which he appends as replyKey; both sides
    // therefore derive from the same bytes.
    return initHmacKey(concatenate({secret, request->receiveKey}), replyIterations);
}

HalmoraErrorCode OK::storePending(ICARoamingProfile&)
{
    return HEC_NoError;
}

HalmoraErrorCode OK::clientVerify(const ICARoamingProfile& profile) const
{
    if (const HalmoraErrorCode error = UnsignedMessage::clientVerify(profile))
        return error;

    const std::optional<PendingRequest> request = profile.getPendingRequest(exchangeId);
    if (!request)
        return HEC_MessageNoCorrespondingSentRequestFound;
    // The limits are those of the stored request: an OK that comes after the request has expired
    // is refused.
    if (request->isNotYetValid())
        return HEC_MessageClientPendingRequestNotValidBefore;
    if (request->hasExpired())
        return HEC_MessageClientPendingRequestNotValidAfter;
    if (!namesGroupOf(request->invitationData))
        return HEC_MessageInvitationAndRequestAddDataTypeDoesNotMatch;
    return HEC_NoError;
}

// The user agreed to the Uri that the invitation showed him; the profile goes by the one in the description.
bool OK::namesGroupOf(const std::optional<InvAdditionalDataSimple>& invitationData) const
{
    // Missing data on either side counts as a mismatch.
    return additionalData && invitationData && additionalData->groupUri == invitationData->groupUri &&
           additionalData->groupStats.groupUri == invitationData->groupUri;
}

HalmoraErrorCode OK::processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                    const SecByteBlock& hmac, std::uint64_t serverMessageId)
{
    // Has to come before any change to the profile, as even the refusal below removes the pending
    // request.
    if (const HalmoraErrorCode error = checkHmac(unsignedDer, hmac))
        return error;
    const std::optional<PendingRequest> request = profile.getPendingRequest(exchangeId);
    if (!request)
        return HEC_MessageNoCorrespondingSentRequestFound;

    // Refers into the local copy of the record, so it stays valid after the record is removed from
    // the profile.
    const Certificate& inviter = request->inviterCertificate;
    // Anyone may invite the user to a Uri of his choosing. Taking his OK for a Caskel that the user holds
    // would point the user's record of it at a key that may not open it.
    if (!profile.mayHaveAdmitted(additionalData.value().groupStats.groupUri, inviter.getEmail())) {
        // This exchange is given up for good. The failures further down keep the request, so the
        // OK can be processed again.
        profile.removePendingRequest(exchangeId);
        return HEC_RPFailedToAddMyGroupBecauseItIsAlreadyAdded;
    }
    if (const HalmoraErrorCode error =
            befriend(profile, inviter.getEmail(), inviter, request->sendKey, request->receiveKey))
        return error;

    // addMyGroup takes ownership of the key, so it gets a copy and the record keeps its own. A
    // request without a key passes null on.
    std::unique_ptr<IPrivAgreeKey> key = request->agreementKey ? request->agreementKey->clone() : nullptr;
    if (const HalmoraErrorCode error = profile.addMyGroup(request->credentialsId, request->certificate,
                                                          std::move(key), additionalData.value().groupStats))
        return error;

    // Removed only after the group was added: the record holds the credentials that open the
    // group, and a failure before this would lose them.
    profile.removePendingRequest(exchangeId);
    profile.markMessageHandled(serverMessageId);
    return HEC_NoError;
}

void OK::DEREncodeBody(BufferedTransformation& target) const
{
    if (!additionalData)
        throw HALMORA_ERROR(HEC_MessageOKAddDataNull);
    ASN1::encodeSequence(target, *additionalData);
}

void OK::BERDecodeBody(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder body(source);
    additionalData = decodeOkAdditionalData(body);
    body.MessageEnd();
}

} // namespace Halmora::ICA
