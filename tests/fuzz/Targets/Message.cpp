// The input is a message that Mallory signs and authenticates as its exchange demands, or else an envelope as
// it comes. Alice's profile receives it, and she accepts whatever she is invited to.

#include "ICA/Messages/MessageKeys.h"
#include "fuzz/Scene.h"
#include "fuzz/Target.h"

namespace Halmora::Fuzz {
namespace {

using Facade::RoamingProfile;

// Seeds hold genuine messages in two forms, and `run` passes whatever it gets through `sealed`, so
// that mutated contents still reach the receiver behind a valid signature. The shared profile of
// Alice is copied for each message, because receiving changes it.
class MessageTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        std::vector<std::string> seeds;
        for (const ICA::MessageToBeSent& queued : exchanges.messages) {
            const SecByteBlock& der = queued.message.getUnsignedDer();
            RoamingProfile profile = exchanges.aliceProfile;
            // A genuine message sealed anew has to be accepted, or else `run` would stop at its
            // first check for messages like it.
            require(receive(profile, sealed(der)) == HEC_NoError, "Mallory's seal counts");
            seeds.push_back(exchanges.placeholders.abridge(asText(der)));
            // The unsigned form gets its seal in `run`. The whole envelope is no unsigned message,
            // so it goes in as it stands.
            seeds.push_back(exchanges.placeholders.abridge(asText(queued.encodedMessage)));
        }
        return seeds;
    }

    void run(std::string_view input) override
    {
        RoamingProfile profile = exchanges.aliceProfile;
        if (receive(profile, sealed(toBytes(exchanges.placeholders.expand(input)))) != HEC_NoError)
            return;
        // A message that got this far has changed the profile, which must still survive being
        // stored.
        requireStorable(profile, RoamingProfile());

        for (const Facade::ShareRequest& request : profile.listShareRequests()) {
            require(StringHelper::toLowerTrimmed(request.senderEmail) == mallory().email,
                    "nobody invites in another's name");
            // Accepting may fail, and then there is nothing new to store. Requests in another
            // state are left alone.
            if (request.status == Facade::ShareRequestStatus::Received &&
                profile.acceptReceivedInvitation(request.requestId, SecByteBlock()) == HEC_NoError)
                requireStorable(profile, RoamingProfile());
        }
        for (const Uri& group : profile.getGroupUris())
            require(group.path == L"his", "nobody joins a Caskel that he hasn't accepted");
        // Admitting others is right for `hers` alone, while the check above allows Alice herself
        // to be in `his` alone.
        for (const auto& [key, task] : profile.getGroupInfoTasks())
            require(task->getGroupUri().path == L"hers",
                    "nobody is admitted to a Caskel that wasn't offered");
    }

private:
    /// What is no message stays as it is.
    SecByteBlock sealed(const SecByteBlock& der) const
    {
        std::unique_ptr<ICA::UnsignedMessage> message;
        CryptoPP::StringStore source(der.data(), der.size());
        if (!accepts(messageRefusals(), [&] { message = ICA::decodeUnsignedMessage(source); }))
            return der;

        // Both sides derive the same key.
        const bool hasKey = message->initAuthentication(exchanges.aliceProfile) == HEC_NoError;
        // Without a key the message still goes out, with an empty HMAC, so that the receiver has
        // to deal with it.
        const SecByteBlock hmac = hasKey ? ICA::computeHmac(message->getHmacKey(), der) : SecByteBlock();
        // Signature and HMAC cover the very octets that go into the envelope. Encoding the decoded
        // message again could give others, and unusual encodings would never be tried.
        const SecByteBlock signature = mallory().signKey.sign(der, Testing::testRandom());
        const auto unsignedPart = [&](BufferedTransformation& envelope) { envelope.Put(der, der.size()); };
        return ASN1::toDer([&](BufferedTransformation& target) {
            ASN1::encodeRecord(target, Tag::Message, unsignedPart, signature, hmac);
        });
    }

    const Exchanges& exchanges = Exchanges::instance();
};

} // namespace

std::unique_ptr<Target> makeMessageTarget()
{
    return std::make_unique<MessageTarget>();
}

} // namespace Halmora::Fuzz
