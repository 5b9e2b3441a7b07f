/*
 * Writes a single BER element around streamed content, with the length either declared beforehand
 * or left indefinite. The buffering base class drives it: `FirstPut` writes the header,
 * `NextPutMultiple` passes on whole blocks and `LastPut` the rest. Subclasses change how content
 * is laid out, while the counting and the end stay here.
 */
#include "Util/ASN1/StreamEncoders.h"

#include "Util/ASN1/Record.h"

namespace Halmora::Util::ASN1 {

ASNGeneralDEREncoder::ASNGeneralDEREncoder(byte classOctet, std::uint64_t number, std::int64_t length,
                                           BufferedTransformation* attachment, std::size_t blockSize)
    : FilterWithBufferedInput(0, blockSize, 0, attachment),
      blockSize(blockSize),
      classOctet(classOctet),
      number(number),
      length(length)
{}

// The base comes here again with the first put after a message end, so this one check guards them all.
void ASNGeneralDEREncoder::FirstPut(const byte*)
{
    if (ended)
        throw DEREncodeErr("This ASN object is already ended.");
    // BER allows an indefinite length just for constructed elements, as its end is found by
    // parsing the elements inside.
    if (!isDefinite() && !(classOctet & CryptoPP::CONSTRUCTED))
        throw DEREncodeErr("Non-constructed class cannot have indefinite length.");

    BufferedTransformation& target = *AttachedTransformation();
    DERIdentifierEncode(target, classOctet, number);
    if (isDefinite())
        CryptoPP::DERLengthEncode(target, length);
    else
        target.Put(indefiniteLengthOctet);
    beginContent();
}

void ASNGeneralDEREncoder::NextPutMultiple(const byte* data, std::size_t size)
{
    contentCount += size;
    // Checked before writing, so an excess block never goes out. With length 100 and blocks of 64,
    // the second block brings the count to 128 and throws.
    if (isDefinite() && contentCount > static_cast<std::uint64_t>(length))
        throw DEREncodeErr("Too much information sent then the length specified in the beginning.");
    writeBlocks({data, size});
}

void ASNGeneralDEREncoder::LastPut(const byte* data, std::size_t size)
{
    // The remainder isn't in `contentCount` yet. This catches content that is too short as well as
    // an excess smaller than a block.
    if (isDefinite() && contentCount + size != static_cast<std::uint64_t>(length))
        throw DEREncodeErr("The information sent is not equal to the length specified in the beginning.");
    writeRemainder({data, size});
    if (!isDefinite())
        AttachedTransformation()->Put(endOfContentsOctets, sizeof endOfContentsOctets);
    ended = true;
}

void ASNGeneralDEREncoder::writeBlocks(ByteView blocks)
{
    AttachedTransformation()->Put(blocks.data(), blocks.size());
}

void ASNGeneralDEREncoder::writeRemainder(ByteView remainder)
{
    if (!remainder.empty())
        AttachedTransformation()->Put(remainder.data(), remainder.size());
}

ASNOctetStringBEREncoder::ASNOctetStringBEREncoder(byte classOctet, std::int64_t length,
                                                   BufferedTransformation* attachment, std::size_t blockSize)
    : ASNGeneralDEREncoder(classOctet, CryptoPP::OCTET_STRING, length, attachment, blockSize)
{
    CryptoPP::ByteQueue header;
    header.Put(CryptoPP::OCTET_STRING);
    // Full chunks are all alike in size, so their header is built once. A block size of 65536
    // gives the octets 04 83 01 00 00.
    CryptoPP::DERLengthEncode(header, blockSize);
    chunkHeader = takeAll(header);
}

void ASNOctetStringBEREncoder::writeBlocks(ByteView blocks)
{
    if (isDefinite())
        return ASNGeneralDEREncoder::writeBlocks(blocks);

    BufferedTransformation& target = *AttachedTransformation();
    // Relies on whole blocks; a partial one would make `subspan` run past the end.
    for (; !blocks.empty(); blocks = blocks.subspan(blockSize)) {
        target.Put(chunkHeader, chunkHeader.size());
        target.Put(blocks.data(), blockSize);
    }
}

void ASNOctetStringBEREncoder::writeRemainder(ByteView remainder)
{
    if (isDefinite())
        return ASNGeneralDEREncoder::writeRemainder(remainder);

    // Written even when empty: 128 bytes in blocks of 64 end with the chunk 04 00, and 150 bytes
    // with one of 22.
    CryptoPP::DEREncodeOctetString(*AttachedTransformation(), remainder.data(), remainder.size());
}

} // namespace Halmora::Util::ASN1
