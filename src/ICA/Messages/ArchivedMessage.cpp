/*
 * Stores messages as nested records. The base record holds only the encoded bytes, and reading it
 * decodes the message from them again. The two derived types place that whole record first in one
 * of their own and add a reply id or a sending time after it.
 */
#include "ICA/Messages/ArchivedMessage.h"

#include "Util/ASN1/Record.h"

namespace Halmora::ICA {

ArchivedMessage::ArchivedMessage(Message message, const SecByteBlock& encodedMessage)
    : message(std::move(message)), encodedMessage(encodedMessage)
{}

// `message` itself isn't written. Code that changes it must renew `encodedMessage` too, or the
// change is lost on the next read.
void ArchivedMessage::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::ArchivedMessage, encodedMessage);
}

void ArchivedMessage::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeRecord(source, Tag::ArchivedMessage, encodedMessage, ASN1::ignoredRest);
    // The bytes are kept exactly as read, since encoding the message anew might not reproduce what
    // was signed. If this step throws, `encodedMessage` already holds the new bytes while
    // `message` doesn't match them, so the object shouldn't be used further.
    ASN1::fromDer(encodedMessage, message);
}

MessageToBeSent::MessageToBeSent(std::uint64_t replyToMessageId, Message message,
                                 const SecByteBlock& encodedMessage)
    : ArchivedMessage(std::move(message), encodedMessage), replyToMessageId(replyToMessageId)
{}

MessageToBeSent::MessageToBeSent(std::uint64_t replyToMessageId, const Message& message)
    : MessageToBeSent(replyToMessageId, message, ASN1::toDer(message))
{}

void MessageToBeSent::DEREncode(BufferedTransformation& target) const
{
    // The qualified name calls the base version directly. A plain `DEREncode(record)` would be
    // dispatched back to this override and recurse without end. The same holds for the three
    // lambdas like it below.
    const auto archived = [this](BufferedTransformation& record) { ArchivedMessage::DEREncode(record); };
    ASN1::encodeRecord(target, Tag::MessageToBeSent, archived, replyToMessageId);
}

void MessageToBeSent::BERDecode(BufferedTransformation& source)
{
    const auto archived = [this](BufferedTransformation& record) { ArchivedMessage::BERDecode(record); };
    // The rest is skipped at both levels: here after the reply id, and in the base record after
    // the message bytes.
    ASN1::decodeRecord(source, Tag::MessageToBeSent, archived, replyToMessageId, ASN1::ignoredRest);
}

SentMessage::SentMessage(std::int64_t sentTime, Message message, const SecByteBlock& encodedMessage)
    : ArchivedMessage(std::move(message), encodedMessage), sentTime(sentTime)
{}

void SentMessage::DEREncode(BufferedTransformation& target) const
{
    const auto archived = [this](BufferedTransformation& record) { ArchivedMessage::DEREncode(record); };
    ASN1::encodeRecord(target, Tag::SentMessage, archived, ASN1::TimeField{sentTime});
}

void SentMessage::BERDecode(BufferedTransformation& source)
{
    const auto archived = [this](BufferedTransformation& record) { ArchivedMessage::BERDecode(record); };
    ASN1::decodeRecord(source, Tag::SentMessage, archived, ASN1::TimeField{sentTime}, ASN1::ignoredRest);
}

} // namespace Halmora::ICA
