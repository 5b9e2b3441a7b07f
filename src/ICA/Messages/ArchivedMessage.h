#pragma once

#include "ICA/Messages/Message.h"

// Outgoing messages as the roaming profile keeps them, each under its record key. All are plain values, and
// their readers skip whatever a later version may have appended.

namespace Halmora::ICA {

/// A signed message with the bytes that go to the service. Only the bytes are stored.
struct ArchivedMessage : ASN1Object {
    ArchivedMessage() = default;
    ArchivedMessage(Message message, const SecByteBlock& encodedMessage);

    /// These throw `HEC_MessageIsNull` for an empty record.
    SecByteBlock getRecordKey() const { return message.getUnsignedMessage().recordKey(); }
    MessageType getMessageType() const { return message.getType(); }
    const std::wstring& getRecipientEmail() const { return message.getUnsignedMessage().recipientEmail; }

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    Message message;
    SecByteBlock encodedMessage;
};

/// A message in the queue. Whichever of the user's machines comes first sends it.
struct MessageToBeSent final : ArchivedMessage {
    /// The reply id of a message that starts an exchange.
    static constexpr std::uint64_t noReply = 0;

    MessageToBeSent() = default;
    MessageToBeSent(std::uint64_t replyToMessageId, Message message, const SecByteBlock& encodedMessage);
    /// Encodes the message, which must have been signed.
    MessageToBeSent(std::uint64_t replyToMessageId, const Message& message);

    std::uint64_t getReplyToMessageId() const { return replyToMessageId; }

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    /// The service's id of the message that this one answers.
    std::uint64_t replyToMessageId = noReply;
};

/// A message that has left, kept so that no other machine sends it again.
struct SentMessage final : ArchivedMessage {
    SentMessage() = default;
    SentMessage(std::int64_t sentTime, Message message, const SecByteBlock& encodedMessage);

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    /// Seconds since 1970.
    std::int64_t sentTime = 0;
};

} // namespace Halmora::ICA
