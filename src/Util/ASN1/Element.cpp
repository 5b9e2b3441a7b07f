#include "Util/ASN1/Element.h"

#include <algorithm>

namespace Halmora::Util::ASN1 {

using CryptoPP::lword;

namespace {

constexpr byte longLengthForm = 0x80;

void transferExactly(BufferedTransformation& source, BufferedTransformation& target, lword count)
{
    if (source.TransferTo(target, count) != count)
        throw BERDecodeErr();
}

/// Moves the length octets. Returns nothing for an indefinite length.
std::optional<std::size_t> transferLength(BufferedTransformation& source, BufferedTransformation& target)
{
    byte first = 0;
    source.Peek(first);
    source.CopyTo(target, first > longLengthForm ? 1 + (first - longLengthForm) : 1);
    std::size_t length = 0;
    return CryptoPP::BERLengthDecode(source, length) ? std::optional(length) : std::nullopt;
}

} // namespace

DERGeneralEncoder::DERGeneralEncoder(BufferedTransformation& target, byte identifier)
    : target(target), identifier(identifier)
{}

DERGeneralEncoder::DERGeneralEncoder(BufferedTransformation& target, Tag tag)
    : target(target), identifier(privateConstructed), privateTag(tag)
{}

DERGeneralEncoder::~DERGeneralEncoder()
{
    try {
        if (!finished)
            MessageEnd();
    } catch (...) {
    }
}

void DERGeneralEncoder::MessageEnd()
{
    finished = true;
    if (privateTag)
        DERIdentifierEncode(target, identifier, numberOf(*privateTag));
    else
        target.Put(identifier);
    CryptoPP::DERLengthEncode(target, CurrentSize());
    TransferTo(target);
}

BERGeneralDecoder::BERGeneralDecoder(BufferedTransformation& source) : source(source) {}

BERGeneralDecoder::BERGeneralDecoder(BufferedTransformation& source, byte identifier) : source(source)
{
    Init(identifier);
}

BERGeneralDecoder::BERGeneralDecoder(BufferedTransformation& source, Tag tag) : source(source)
{
    InitPrivate(tag);
}

BERGeneralDecoder::~BERGeneralDecoder()
{
    try {
        if (!finished && !definiteLength)
            MessageEnd();
    } catch (...) {
    }
}

void BERGeneralDecoder::Init(byte identifier)
{
    byte found = 0;
    present = source.Peek(found) != 0 && found == identifier;
    if (present) {
        source.Get(found);
        readLength(identifier & CryptoPP::CONSTRUCTED);
    } else if (!optional) {
        throw BERDecodeErr();
    }
}

void BERGeneralDecoder::InitPrivate(Tag tag)
{
    present = nextIs(source, tag);
    if (present) {
        byte classOctet = 0;
        std::uint64_t number = 0;
        BERIdentifierDecode(source, classOctet, number);
        readLength(true);
    } else if (!optional) {
        throw BERDecodeErr();
    }
}

void BERGeneralDecoder::readLength(bool constructed)
{
    std::size_t length = 0;
    const bool definite = CryptoPP::BERLengthDecode(source, length);
    if (definite ? length > source.MaxRetrievable() : !constructed)
        throw BERDecodeErr();
    definiteLength = definite;
    remaining = length;
}

void BERGeneralDecoder::requireDefiniteLength() const
{
    if (!definiteLength)
        throw BERDecodeErr();
}

bool BERGeneralDecoder::EndReached() const
{
    if (definiteLength)
        return remaining == 0;
    CryptoPP::word16 endOfContents = 0;
    return source.PeekWord16(endOfContents) == sizeof endOfContents && endOfContents == 0;
}

void BERGeneralDecoder::SkipRest()
{
    if (definiteLength)
        Skip(remaining);
    while (!EndReached())
        takeElement(*this);
}

void BERGeneralDecoder::MessageEnd()
{
    finished = true;
    if (!EndReached())
        throw BERDecodeErr();
    if (CryptoPP::word16 endOfContents = 0; !definiteLength)
        source.GetWord16(endOfContents);
}

// Crypto++ asks this before it allocates for a string. The length was checked on entering, so the answer is
// true and needn't be found by walking the source.
lword BERGeneralDecoder::MaxRetrievable() const
{
    return definiteLength ? remaining : source.MaxRetrievable();
}

std::size_t BERGeneralDecoder::TransferTo2(BufferedTransformation& target, lword& byteCount,
                                           const std::string& channel, bool blocking)
{
    if (definiteLength)
        byteCount = std::min(byteCount, remaining);
    const std::size_t blocked = source.TransferTo2(target, byteCount, channel, blocking);
    if (definiteLength)
        remaining -= byteCount;
    return blocked;
}

std::size_t BERGeneralDecoder::CopyRangeTo2(BufferedTransformation& target, lword& begin, lword end,
                                            const std::string& channel, bool blocking) const
{
    if (definiteLength)
        end = std::min(end, remaining);
    return begin < end ? source.CopyRangeTo2(target, begin, end, channel, blocking) : 0;
}

SecByteBlock takeElement(BufferedTransformation& source)
{
    CryptoPP::ByteQueue element;
    // Elements of indefinite length are counted, not entered by recursion: their depth is the sender's
    // choice.
    std::size_t unclosed = 0;
    do {
        byte classOctet = 0;
        std::uint64_t number = 0;
        const std::size_t identifierLength = BERIdentifierPeek(source, classOctet, number);
        if (identifierLength == 0)
            throw BERDecodeErr();
        transferExactly(source, element, identifierLength);

        const std::optional<std::size_t> length = transferLength(source, element);
        if (classOctet == universalPrimitive && number == 0) {
            if (unclosed == 0 || length != 0U)
                throw BERDecodeErr();
            --unclosed;
        } else if (length) {
            transferExactly(source, element, *length);
        } else if (classOctet & CryptoPP::CONSTRUCTED) {
            ++unclosed;
        } else {
            throw BERDecodeErr();
        }
    } while (unclosed > 0);
    return takeAll(element);
}

} // namespace Halmora::Util::ASN1
