/*
 * Binds a message to its exact bytes, signature and HMAC, and runs the steps of both directions in
 * their order. To send, the message gets its key, is encoded, signed and verified, and only then
 * leaves a record in the profile. To receive, the envelope is decoded, the message gets its key
 * from the profile, and the server's and the client's checks follow. The flags in the state
 * remember which checks have passed, and DEREncode goes by them.
 */
#include "ICA/Messages/Message.h"

#include "ICA/Messages/Outcome.h"
#include "Util/ASN1/Record.h"
#include "Util/Logging.h"

#include <utility>

namespace Halmora::ICA {

Message::Message(std::unique_ptr<UnsignedMessage> unsignedMessage)
    : unsignedMessage(std::move(unsignedMessage))
{}

Message::Message(const Message& other)
    : unsignedMessage(other.unsignedMessage ? other.unsignedMessage->clone() : nullptr), state(other.state)
{}

Message& Message::operator=(const Message& other)
{
    // Copies into a temporary and moves that in, so a clone that throws leaves this envelope
    // unchanged, and assigning an envelope to itself works.
    return *this = Message(other);
}

const UnsignedMessage& Message::getUnsignedMessage() const
{
    if (!unsignedMessage)
        throw HALMORA_ERROR(HEC_MessageIsNull);
    return *unsignedMessage;
}

UnsignedMessage& Message::getUnsignedMessage()
{
    // as_const picks the const overload; without it this function would call itself without end.
    // Casting the const away is allowed because this object isn't const.
    return const_cast<UnsignedMessage&>(std::as_const(*this).getUnsignedMessage());
}

HalmoraErrorCode Message::prepareToSend(ICARoamingProfile& profile)
{
    if (!unsignedMessage)
        return HEC_MessageIsNull;
    if (const HalmoraErrorCode error = unsignedMessage->initAuthentication(profile))
        return error;
    if (const HalmoraErrorCode error = signAndAuthenticate(profile))
        return error;
    // Comes last, so that a message which couldn't be signed or verified leaves no pending record
    // behind.
    return unsignedMessage->storePending(profile);
}

HalmoraErrorCode Message::signAndAuthenticate(const ICARoamingProfile& profile)
{
    if (!unsignedMessage)
        return HEC_MessageIsNull;

    SecByteBlock der;
    const auto serialize = [&] { der = ASN1::toDer(*unsignedMessage); };
    if (const HalmoraErrorCode error = outcomeOf(HEC_MessageUnknownSerializationError, serialize))
        return error;

    const auto sign = [&] {
        const auto [hmac, signature] = unsignedMessage->authenticate(der, profile);
        // Replaces the whole state, which also resets both verified flags. Otherwise signing a
        // second time would let verify return its old success for the new bytes.
        state = {.unsignedDer = der, .signature = signature, .hmac = hmac, .signedAndAuthenticated = true};
    };
    if (const HalmoraErrorCode error = outcomeOf(HEC_MessageUnknownAuthenticationError, sign))
        return error;

    // What the recipient would refuse is better refused here, where the user hears of it.
    return verify();
}

HalmoraErrorCode Message::verify()
{
    if (state.serverVerified)
        return HEC_NoError;
    if (!unsignedMessage)
        return HEC_MessageIsNull;

    const HalmoraErrorCode result = unsignedMessage->serverVerify(state.unsignedDer, state.signature);
    // Only success is remembered: after a failure the next call checks again.
    state.serverVerified = result == HEC_NoError;
    return result;
}

HalmoraErrorCode Message::BERDecodeInitAndVerify(BufferedTransformation& source,
                                                 const ICARoamingProfile& profile)
{
    const auto decode = [&] { BERDecode(source); };
    if (const HalmoraErrorCode error = outcomeOf(HEC_MessageUnknownSerializationError, decode))
        return error;

    const HalmoraErrorCode result = initAndVerify(profile);
    if (result != HEC_NoError)
        HALMORA_LOG(Error, HALMORA_ERROR_FROM(result));
    return result;
}

// Called after a successful BERDecode, so there is a message here.
HalmoraErrorCode Message::initAndVerify(const ICARoamingProfile& profile)
{
    // This goes first: an OK has no certificate to verify with until it has found its pending record.
    if (const HalmoraErrorCode error = unsignedMessage->initAuthentication(profile))
        return error;

    const HalmoraErrorCode serverResult = verify();
    // Runs even when the server's check has failed, so that both flags are set. If both fail, the
    // server's error is the one returned.
    const HalmoraErrorCode clientResult = unsignedMessage->clientVerify(profile);
    state.clientVerified = clientResult == HEC_NoError;
    return serverResult != HEC_NoError ? serverResult : clientResult;
}

void Message::DEREncode(BufferedTransformation& target) const
{
    DEREncodeChecked(target, false);
}

void Message::DEREncodeChecked(BufferedTransformation& target, bool allowUnsigned) const
{
    if (!allowUnsigned && !(state.signedAndAuthenticated && state.serverVerified))
        throw HALMORA_ERROR(HEC_MessageHasToBeSignedAndAuthenticated);
    if (state.unsignedDer.empty())
        throw HALMORA_ERROR(HEC_MessageIsNotSerialized);
    if (state.signature.empty())
        throw HALMORA_ERROR(HEC_MessageHasToBeSigned);
    if (state.hmac.empty())
        throw HALMORA_ERROR(HEC_MessageHasToBeHMACed);

    ASN1::DERGeneralEncoder envelope(target, Tag::Message);
    // These bytes are a complete DER element already and go in without a wrapper; BERDecode gets
    // them back with takeElement.
    envelope.Put(state.unsignedDer, state.unsignedDer.size());
    ASN1::encode(envelope, state.signature, state.hmac);
    envelope.MessageEnd();
}

void Message::BERDecode(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder envelope(source, Tag::Message);
    // Everything is read into locals first, and the members are replaced only once the envelope
    // has been read to its end.
    State read;
    read.unsignedDer = ASN1::takeElement(envelope);
    CryptoPP::StringStore unsignedSource(read.unsignedDer.data(), read.unsignedDer.size());
    std::unique_ptr<UnsignedMessage> message = decodeUnsignedMessage(unsignedSource);
    ASN1::decode(envelope, read.signature, read.hmac);
    envelope.MessageEnd();

    // Says only that a signature and an HMAC were read. serverVerified is still false, so
    // DEREncode refuses the envelope until verify has succeeded.
    read.signedAndAuthenticated = true;
    // A reply is bound to this hash through its HMAC key, so both sides must compute it over the
    // same bytes, HMAC and signature.
    message->computeMessageHash(read.unsignedDer, {read.hmac, read.signature});
    unsignedMessage = std::move(message);
    state = read;
}

} // namespace Halmora::ICA
