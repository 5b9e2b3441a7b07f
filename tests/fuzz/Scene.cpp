/*
 * Plays invitations between Alice and Mallory through the client's own message code, so that there
 * are genuine envelopes to start from. `Exchanges::instance` does this on first use and keeps the
 * result, and a refusal of any honest step ends the setup with an exception. The ids, dates and
 * encrypted secret that the exchanges produce are added to the placeholders for the users'
 * certificates and keys.
 */
#include "fuzz/Scene.h"

#include "ICA/Messages/Invite.h"
#include "fuzz/Elements.h"
#include "fuzz/Target.h"
#include "support/ICA/MemoryProfile.h"

namespace Halmora::Fuzz {
namespace {

using Facade::RoamingProfile;

const Uri cloud(L"kelvara:///");

// The certificate alone, whereas `derOf(certificate)` gives it inside its chain. A placeholder
// made from this can stand for the link in whichever chain holds it.
std::string linkOf(const ICA::Certificate& certificate)
{
    return derOf([&](BufferedTransformation& target) { certificate.encodeCertificate(target); });
}

RoamingProfile profileOf(const Testing::TestUser& user)
{
    const SecByteBlock secret = toBytes("secret");
    RoamingProfile profile({L"", secret}, user.signKey.clone(), secret, secret, secret, user.email, L"User");
    profile.setCertificate(user.certificate.toPem(), &Testing::testCa().certificate);
    profile.addAgreementCredentials(user.agreement);
    profile.getAdminDomainKeyRing().addAuthData(
        cloud, std::make_unique<AuthData>(user.email, CredentialType::UserAndSecret, L""));
    return profile;
}

// The share's name goes into both the group's name and its URI, so invitations with different
// names offer different groups. The message is prepared against the inviter's own profile, which
// therefore has to be the one that later gets the answer.
ICA::MessageToBeSent invite(ICA::ICARoamingProfile& inviter, const std::wstring& email,
                            const std::wstring& share)
{
    ICA::InvAdditionalDataSimple offer;
    offer.groupUri = offer.groupStats.groupUri = Uri(cloud.scheme, L"", share, L"group");
    offer.groupStats.groupName = share;
    offer.requiredClouds = {cloud};
    offer.optionalClouds = {Uri(L"memory:///")};
    offer.permission = FPT_Editor;

    const ICA::AgreementCredentials credentials = inviter.getAgreementCredentials(ICA::KeyType::RSA1024);
    ICA::Message message(std::make_unique<ICA::Invite>(SecByteBlock(), credentials.certificate,
                                                       credentials.privateKey->clone(), email, offer));
    require(message.prepareToSend(inviter) == HEC_NoError, "an invitation can be sent");
    return {ICA::MessageToBeSent::noReply, message};
}

// The inviter's side is a full profile and the invitee's a `MemoryProfile`. Accepting puts the
// request at the end of the invitee's queue, from where it is returned without being delivered, so
// the inviter is still waiting for it.
ICA::MessageToBeSent requestFor(RoamingProfile& inviter, Testing::MemoryProfile& invitee)
{
    const ICA::MessageToBeSent invitation = invite(inviter, invitee.getEmail(), L"hers");
    require(invitee.receive(invitation.encodedMessage) == HEC_NoError &&
                invitee.acceptInvitation() == HEC_NoError,
            "an honest invitation can be accepted");
    return invitee.messagesToBeSent.back();
}

// Goes one step further than `requestFor`, with the roles turned round: the invitation is received
// and accepted, the request is handed to the inviter, and his newest task holds the reply. That
// reply isn't delivered, so the invitee still awaits it.
ICA::MessageToBeSent okFor(RoamingProfile& invitee, Testing::MemoryProfile& inviter)
{
    const ICA::MessageToBeSent invitation = invite(inviter, invitee.getEmail(), L"his");
    const SecByteBlock& exchangeId = invitation.message.getUnsignedMessage().exchangeId;
    require(receive(invitee, invitation.encodedMessage) == HEC_NoError &&
                invitee.acceptReceivedInvitation(exchangeId, SecByteBlock()) == HEC_NoError,
            "an honest invitation can be accepted");

    // This queue is searched by exchange and message type together, since the exchange id alone is
    // shared by the messages of one exchange.
    const auto request = invitee.getMessagesToBeSent().get(ICA::recordKey(exchangeId, ICA::MT_Request));
    require(inviter.receive(request.encodedMessage) == HEC_NoError, "an honest request is granted");
    return inviter.tasks.back().okReply;
}

/// The second field of the body.
std::string encryptedSecretOf(const ICA::UnsignedMessage& request)
{
    const std::string body = derOf([&](BufferedTransformation& target) { request.DEREncodeBody(target); });
    // Opens the body's outer element, then skips its first field by that field's full encoded
    // length. If the first field takes 20 bytes, the second starts at offset 20 of the content.
    // The result is copied because `body` ends with this function.
    const std::string_view fields = firstElementOf(body).value().content;
    return std::string(
        firstElementOf(fields.substr(firstElementOf(fields).value().whole.size())).value().whole);
}

Exchanges openExchanges()
{
    Exchanges opened{profileOf(alice()), {}, userPlaceholders()};
    Testing::MemoryProfile malloryProfile(mallory());
    // One profile of Alice's serves both exchanges, so it ends up holding what both answers need.
    // The braces fix the order: the new invitation, the request, the reply.
    opened.messages = {invite(malloryProfile, alice().email, L"new"),
                       requestFor(opened.aliceProfile, malloryProfile),
                       okFor(opened.aliceProfile, malloryProfile)};

    for (const ICA::MessageToBeSent& queued : opened.messages) {
        const ICA::UnsignedMessage& message = queued.message.getUnsignedMessage();
        opened.placeholders.add({derOf(message.exchangeId),
                                 derOf(static_cast<std::uint64_t>(message.notBefore)),
                                 derOf(static_cast<std::uint64_t>(message.notAfter))});
        if (message.type == ICA::MT_Request)
            opened.placeholders.add({encryptedSecretOf(message)});
    }
    return opened;
}

} // namespace

const Testing::TestUser& alice()
{
    return Testing::testUser(L"alice@example.com");
}

const Testing::TestUser& mallory()
{
    return Testing::testUser(L"mallory@example.com");
}

// Builds a new set on each call, so a caller can add its own entries without changing anyone
// else's.
Placeholders userPlaceholders()
{
    Placeholders placeholders;
    placeholders.add({linkOf(Testing::testRoot().certificate), linkOf(Testing::testCa().certificate)});
    for (const Testing::TestUser* user : {&alice(), &mallory()}) {
        placeholders.add({linkOf(user->certificate), linkOf(user->agreement.certificate),
                          derOf(user->signKey), derOf(*user->agreement.privateKey)});
    }
    return placeholders;
}

const Exchanges& Exchanges::instance()
{
    // Built by the first call. If the setup throws, nothing is kept and the next call starts over.
    // The result is const, so an input can't change the state that later inputs start from.
    static const Exchanges exchanges = openExchanges();
    return exchanges;
}

HalmoraErrorCode receive(RoamingProfile& profile, const SecByteBlock& envelope)
{
    constexpr std::uint64_t messageId = 1;
    CryptoPP::StringStore source(envelope.data(), envelope.size());
    ICA::Message message;
    // Processing needs the fields that a successful decoding leaves in `message`, so an error ends
    // the matter here and the profile doesn't get to process the message.
    if (const HalmoraErrorCode error = message.BERDecodeInitAndVerify(source, profile))
        return error;
    return message.getUnsignedMessage().processMessage(profile, message.getUnsignedDer(), message.getHmac(),
                                                       messageId);
}

} // namespace Halmora::Fuzz
