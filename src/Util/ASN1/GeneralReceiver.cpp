#include "Util/ASN1/GeneralReceiver.h"

#include "Util/ASN1/Element.h"
#include "Util/HalmoraError.h"

namespace Halmora::Util::ASN1 {

GeneralReceiver::GeneralReceiver(byte classOctet, std::uint64_t number, bool doBufferPacket)
    : tag(classOctet, number)
{
    if (doBufferPacket)
        packetBuffer.emplace();
}

SecByteBlock GeneralReceiver::getPacketData() const
{
    if (!packetBuffer)
        throw HALMORA_ERROR(HEC_ASN1StreamAssertError)
            .addParameter("Description", "You can't call getPacketData if doBufferPacket is not true!");
    return packetBuffer->bytes();
}

std::unique_ptr<CryptoPP::StringSource> GeneralReceiver::getPacketBuffer() const
{
    if (!packetBuffer)
        throw HALMORA_ERROR(HEC_ASN1StreamAssertError)
            .addParameter("Description", "You can't call getPacketBuffer if doBufferPacket is not true!");
    const SecByteBlock element = packetBuffer->bytes();
    return std::make_unique<CryptoPP::StringSource>(element.data(), element.size(), true);
}

std::size_t GeneralReceiver::receive(ByteView input)
{
    std::size_t consumed = 0;
    while (consumed < input.size() && !isComplete())
        consumed += receiveSome(input.subspan(consumed));
    return consumed;
}

template <class Receiver>
std::size_t GeneralReceiver::offer(Receiver& receiver, ByteView input)
{
    const std::size_t consumed = receiver.receive(input);
    onBytesConsumed({input.data(), consumed});
    if (packetBuffer)
        packetBuffer->Put(input.data(), consumed);
    return consumed;
}

std::size_t GeneralReceiver::receiveSome(ByteView input)
{
    std::size_t consumed = 0;
    switch (state) {
    case State::Identifier:
        consumed = offer(tag, input);
        if (tag.isComplete())
            state = State::Length;
        return consumed;
    case State::Length:
        consumed = offer(length, input);
        if (length.isComplete())
            beginContent();
        return consumed;
    case State::Content: return receiveContent(input);
    case State::EndOfContents:
        consumed = offer(endOfContents, input);
        if (endOfContents.isComplete())
            setComplete();
        return consumed;
    }
    throw HALMORA_ERROR(HEC_UnknownEnum);
}

void GeneralReceiver::beginContent()
{
    if (!length.isDefinite() && !tag.isConstructed())
        throw BERDecodeErr("Indefinite length packets have to be CONSTRUCTED!");
    onLength(length);

    state = State::Content;
    remaining = length.getLength();
    if (length.isDefinite() && remaining == 0)
        endDefiniteContent();
}

std::size_t GeneralReceiver::receiveContent(ByteView input)
{
    if (length.isDefinite() && input.size() > remaining)
        input = input.first(remaining);

    IDataReceiver& child = currentChild();
    const bool wasComplete = child.isComplete();
    const std::size_t consumed = offer(child, input);
    if (!wasComplete && child.isComplete())
        onChildComplete(child);

    if (consumed < input.size())
        leaveChild(input[consumed]);
    if (length.isDefinite()) {
        remaining -= static_cast<std::uint32_t>(consumed);
        if (remaining == 0)
            endDefiniteContent();
    }
    return consumed;
}

void GeneralReceiver::leaveChild(byte nextOctet)
{
    if (!currentChild().isComplete())
        throw BERDecodeErr("Data receive can't consume more bytes but it is not finished!");

    if (!length.isDefinite() && nextOctet == endOfContentsOctets[0]) {
        if (childIndex + 1 < children.size())
            failIncomplete("Not all data receivers were used but peeked the end 0x00!");
        state = State::EndOfContents;
        return;
    }

    const std::size_t next = nextChildIndex();
    if (next >= children.size())
        throw BERDecodeErr("The element has content behind its last field!");
    childIndex = next;
}

void GeneralReceiver::endDefiniteContent()
{
    for (const auto& child : children) {
        if (!child->isComplete())
            failIncomplete("The element ends before its last field does!");
        child->onEnd();
    }
    setComplete();
}

void GeneralReceiver::onEnd()
{
    if (!isComplete())
        failIncomplete("The input ends before the element does!");
}

void GeneralReceiver::failIncomplete(const char* message) const
{
    throw BERDecodeErr(message);
}

void GeneralReceiver::reset()
{
    IDataReceiver::reset();
    state = State::Identifier;
    childIndex = 0;
    tag.reset();
    length.reset();
    endOfContents.reset();
    for (const auto& child : children)
        child->reset();
    if (packetBuffer)
        packetBuffer->clear();
}

} // namespace Halmora::Util::ASN1
