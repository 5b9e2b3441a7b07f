/*
 * Offers a group membership, which starts an exchange. The inviter derives the HMAC key from the
 * password and keeps a record of what he sent. On the invitee's side the sender is checked first,
 * then the offer is stored with its exact bytes and HMAC, to be tested once the user has entered
 * the password. The body holds neither the password nor the private key.
 */
#include "ICA/Messages/Invite.h"

#include "ICA/Messages/ICARoamingProfile.h"
#include "ICA/Messages/MessageKeys.h"
#include "ICA/Messages/Outcome.h"

namespace Halmora::ICA {

Invite::Invite() : UnsignedMessage(MT_Invite)
{
    // Has to be the label that the sending constructor uses, as it goes into the HMAC key on both
    // sides.
    previousMessageHash = toBytes(invitationLabel);
}

Invite::Invite(const SecByteBlock& password, Certificate senderCertificate,
               std::shared_ptr<const IPrivAgreeKey> agreementKey, std::wstring recipientEmail,
               InvAdditionalDataSimple additionalData)
    : UnsignedMessage(MT_Invite, toBytes(invitationLabel), std::move(recipientEmail), password,
                      SecByteBlock()),
      senderCertificate(std::move(senderCertificate)),
      additionalData(std::move(additionalData)),
      passwordRequired(!password.empty()),
      agreementKey(std::move(agreementKey))
{}

std::unique_ptr<UnsignedMessage> Invite::clone() const
{
    return std::make_unique<Invite>(*this);
}

HalmoraErrorCode Invite::initAuthentication(const ICARoamingProfile&)
{
    // Runs on receipt too, before the user has entered a password, so processMessage doesn't judge
    // the HMAC by this key.
    return initHmacKey(secret, passwordIterations);
}

HalmoraErrorCode Invite::storePending(ICARoamingProfile& profile)
{
    if (purpose != MP_Send)
        return HEC_MessagePurpNotSendIt;
    profile.addPendingSentInvitation(PendingInvitation(*this));
    return HEC_NoError;
}

HalmoraErrorCode Invite::clientVerify(const ICARoamingProfile& profile) const
{
    if (const HalmoraErrorCode error = UnsignedMessage::clientVerify(profile))
        return error;
    return checkSenderIsSigner();
}

HalmoraErrorCode Invite::processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                        const SecByteBlock& hmac, std::uint64_t serverMessageId)
{
    if (purpose != MP_Receive)
        return HEC_MessagePurpNotReceiveIt;

    // An invitation in a friend's name under another certificate could never be confirmed, and would fill
    // the room kept for his.
    bool isForged = false;
    // The answer leaves through isForged, since outcomeOf reports only a check that failed to run.
    // Both have to be looked at.
    const auto checkSender = [&] {
        isForged =
            isFriendUnderAnother(profile, senderCertificate.getEmail(), senderCertificate.getIssuerOrSelf());
    };
    if (const HalmoraErrorCode error = outcomeOf(HEC_MessageClientInFriendListAndOtherCert, checkSender))
        return error;
    if (isForged)
        return HEC_MessageClientInFriendListAndOtherCert;

    // Anyone can send an invitation, and one that can't be written would fail every save of the profile.
    const PendingReceivedInvitation invitation(*this, unsignedDer, hmac, serverMessageId);
    // A trial run: the bytes are dropped and only a failure counts, while the profile is still
    // unchanged.
    const auto write = [&] { ASN1::toDer(invitation); };
    if (const HalmoraErrorCode error = outcomeOf(HEC_MessageUnknownSerializationError, write))
        return error;

    // A second answer would carry other keys than those that the pending request holds.
    const bool isAnswered = profile.getPendingRequest(exchangeId).has_value();
    if (!isAnswered)
        profile.addPendingReceivedInvitation(invitation);
    // Reached for a repeated or answered invitation too, which would otherwise be delivered again.
    profile.markMessageHandled(serverMessageId);
    return HEC_NoError;
}

void Invite::DEREncodeBody(BufferedTransformation& target) const
{
    if (!additionalData)
        throw HALMORA_ERROR(HEC_MessageInvitationAddDataNull);
    ASN1::encodeSequence(target, senderCertificate, *additionalData, passwordRequired);
}

void Invite::BERDecodeBody(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder body(source);
    senderCertificate.BERDecode(body);
    // Reads the kind first, then the fields that belong to it; the data's own BERDecode would
    // throw.
    additionalData = decodeInvAdditionalData(body);
    ASN1::decode(body, passwordRequired);
    body.MessageEnd();
}

} // namespace Halmora::ICA
