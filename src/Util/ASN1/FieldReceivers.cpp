#include "Util/ASN1/FieldReceivers.h"

#include <algorithm>

namespace Halmora::Util::ASN1 {
namespace {

/// Receives the chunks of an OCTET STRING. Nearly all of a file is chunks of 255 octets, three packets deep,
/// so those that lie whole in the input are passed on without being led through the states of an element.
class ChunkReceiver : public DataOutputterOctetStringReceiver {
public:
    explicit ChunkReceiver(IAttachmentProvider& owner) : DataOutputterOctetStringReceiver(owner), owner(owner)
    {}

    std::size_t receive(ByteView input) override
    {
        ByteView rest = input;
        for (; !hasBegun() && startsWithInnerChunk(rest); rest = rest.subspan(elementSize))
            owner.getAttachment().Put(rest.data() + sizeof header, contentSize);
        return input.size() - rest.size() + GeneralReceiver::receive(rest);
    }

private:
    static constexpr byte contentSize = 255;
    static constexpr byte header[] = {CryptoPP::OCTET_STRING, 0x81, contentSize};
    static constexpr std::size_t elementSize = sizeof header + contentSize;

    /// The last chunk takes the usual way, which makes this receiver complete.
    static bool startsWithInnerChunk(ByteView input)
    {
        return input.size() > elementSize && input[elementSize] == CryptoPP::OCTET_STRING &&
               std::equal(std::begin(header), std::end(header), input.begin());
    }

    IAttachmentProvider& owner;
};

} // namespace

void BufferedReceiver::onLength(const LengthReceiver& length)
{
    if (!length.isDefinite())
        throw BERDecodeErr("This field has to have a definite length!");
    if (length.getLength() > maxLength)
        throw BERDecodeErr("This field is too long!");
}

DataOutputterOctetStringReceiver::DataOutputterOctetStringReceiver(IAttachmentProvider& owner)
    : GeneralReceiver(universalPrimitive, CryptoPP::OCTET_STRING, false)
{
    addChild<DataOutputterReceiver>(owner);
}

std::size_t ArrayOfReceiver::nextChildIndex()
{
    currentChild().reset();
    return childIndex;
}

UnlimitedLengthOctetStringReceiver2::UnlimitedLengthOctetStringReceiver2(IAttachmentProvider& owner)
    : ArrayOfReceiver(universalConstructed, CryptoPP::OCTET_STRING)
{
    addChild<ChunkReceiver>(owner);
}

} // namespace Halmora::Util::ASN1
