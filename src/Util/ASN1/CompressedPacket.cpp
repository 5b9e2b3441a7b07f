/*
 * Writes and reads packets of compressed data. For writing, the header step puts out the algorithm
 * number and returns the compressor that the data then runs through. For reading, a tree of
 * receivers takes the packet apart; once the algorithm number is complete, the matching
 * decompressor is inserted into the owning filter, and the data behind it is inflated on its way
 * to the attachment.
 */
#include "Util/ASN1/CompressedPacket.h"

#include "Util/ASN1/FieldReceivers.h"
#include "Util/HalmoraError.h"

#include <cryptopp/gzip.h>
#include <cryptopp/zlib.h>

namespace Halmora::Util::ASN1 {
namespace {

constexpr byte zlibAlgorithm = 2;
constexpr byte gzipAlgorithm = 4;

/// Follows a decompressor, which ends the message with its stream and would pass what trails it on as data.
class NothingAfterEnd : public CryptoPP::Bufferless<CryptoPP::Filter> {
public:
    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool) override
    {
        if (length > 0) {
            // Empty puts are let through after the end, as they carry nothing that could trail the
            // stream.
            if (ended)
                throw BERDecodeErr("The compressed stream is followed by other data!");
            AttachedTransformation()->Put(data, length);
        }
        // Set only after the data was passed on, so data that comes in the same put as the end
        // still counts as part of the stream. The end itself isn't forwarded.
        ended = ended || messageEnd;
        return 0;
    }

private:
    bool ended = false;
};

std::unique_ptr<CryptoPP::Filter> makeDecompressor(byte algorithm)
{
    switch (algorithm) {
    // The decompressor owns the filter it is given and deletes it.
    case zlibAlgorithm: return std::make_unique<CryptoPP::ZlibDecompressor>(new NothingAfterEnd);
    case gzipAlgorithm: return std::make_unique<CryptoPP::Gunzip>(new NothingAfterEnd);
    default: throw HALMORA_ERROR(HEC_UnknownEnum);
    }
}

class CompressedDPPacket : public GeneralReceiver {
public:
    explicit CompressedDPPacket(DataReceiverFilter& owner)
        : GeneralReceiver(privateConstructed, numberOf(Tag::CompressedDataPacket), false),
          owner(owner),
          algorithm(addChild<UnsignedReceiver<byte>>())
    {
        addChild<UnlimitedLengthOctetStringReceiver2>(owner);
    }

private:
    void onChildComplete(const IDataReceiver& child) override
    {
        // Comparing addresses tells the algorithm's receiver from the data's. The decompressor has
        // to be in place before data comes out, because the owner sends output straight to its
        // attachment while it has no transformation.
        if (&child == &algorithm)
            owner.insertTransformation(makeDecompressor(algorithm.getValue()));
    }

    DataReceiverFilter& owner;
    const UnsignedReceiver<byte>& algorithm;
};

} // namespace

CompressedDataPacketEncoderFilter::CompressedDataPacketEncoderFilter(BufferedTransformation* attachment)
    : DataPacketEncoder(Tag::CompressedDataPacket, packetChunkSize, attachment)
{}

std::unique_ptr<CryptoPP::Filter>
CompressedDataPacketEncoderFilter::writeHeader(BufferedTransformation& target)
{
    encode(target, zlibAlgorithm);
    // The base class attaches its chunk writer to this, so the chunks are cut from compressed
    // data.
    return std::make_unique<CryptoPP::ZlibCompressor>();
}

CompressedDPDecoderFilter::CompressedDPDecoderFilter(BufferedTransformation* attachment)
    : DataReceiverFilter(attachment)
{
    makeRoot<CompressedDPPacket>(*this);
}

} // namespace Halmora::Util::ASN1
