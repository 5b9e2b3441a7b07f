#pragma once

#include "ICA/Messages/UnsignedMessage.h"

namespace Halmora::ICA {

/// The envelope in which a message travels: its exact bytes, with the sender's signature and an HMAC over
/// them. Only those bytes are ever verified, so a received message is never encoded again.
///
/// A value; one thread at a time. Whoever passes a profile holds that profile's write lock.
class Message final : public ASN1Object {
public:
    /// An empty envelope, to be read.
    Message() = default;
    explicit Message(std::unique_ptr<UnsignedMessage> unsignedMessage);

    Message(const Message& other);
    Message(Message&& other) = default;
    Message& operator=(const Message& other);
    Message& operator=(Message&& other) = default;

    /// The whole sending side, up to the first failure: the message's `initAuthentication`, then
    /// `signAndAuthenticate`, then the message's `storePending`. What is left is to queue the envelope.
    HalmoraErrorCode prepareToSend(ICARoamingProfile& profile);
    /// Signs an initialized message, and verifies the result. Never throws.
    HalmoraErrorCode signAndAuthenticate(const ICARoamingProfile& profile);

    /// The receiving side. After `HEC_NoError` the message is ready for its `processMessage`. Whatever the
    /// source holds, the answer is a code; only what the profile throws passes.
    HalmoraErrorCode BERDecodeInitAndVerify(BufferedTransformation& source, const ICARoamingProfile& profile);
    /// The message's `serverVerify`, until it has succeeded once.
    HalmoraErrorCode verify();

    /// These throw `HEC_MessageIsNull` for an empty envelope.
    UnsignedMessage& getUnsignedMessage();
    const UnsignedMessage& getUnsignedMessage() const;
    MessageType getType() const { return getUnsignedMessage().type; }

    const SecByteBlock& getUnsignedDer() const { return state.unsignedDer; }
    const SecByteBlock& getHmac() const { return state.hmac; }
    bool isServerVerified() const { return state.serverVerified; }
    bool isClientVerified() const { return state.clientVerified; }

    /// Throws `HEC_MessageHasToBeSignedAndAuthenticated` unless the envelope is signed and verified.
    void DEREncode(BufferedTransformation& target) const override;
    /// `allowUnsigned` waives that check; every part must still be there.
    void DEREncodeChecked(BufferedTransformation& target, bool allowUnsigned) const;
    /// Verifies only the certificates. After a failure the envelope is as it was.
    void BERDecode(BufferedTransformation& source) override;

private:
    struct State {
        SecByteBlock unsignedDer;
        SecByteBlock signature;
        SecByteBlock hmac;
        bool signedAndAuthenticated = false;
        bool serverVerified = false;
        bool clientVerified = false;
    };

    HalmoraErrorCode initAndVerify(const ICARoamingProfile& profile);

    std::unique_ptr<UnsignedMessage> unsignedMessage;
    State state;
};

} // namespace Halmora::ICA
