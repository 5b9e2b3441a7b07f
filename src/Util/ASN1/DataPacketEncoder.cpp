/*
 * Writes a packet as a stream: the header fields go straight to the batching output, the data
 * through an optional transformation and a chunk writer into the same output. The chain is built
 * when the content begins, which has to happen before data is written. Each write then releases
 * the output, so that no batch waits for the next put.
 */
#include "Util/ASN1/DataPacketEncoder.h"

#include "Util/ASN1/Identifier.h"

namespace Halmora::Util::ASN1 {
namespace {

/// The block size that holds nothing back. The chunks are cut behind the transformation, not here.
constexpr std::size_t unbuffered = 1;

} // namespace

DataPacketEncoder::DataPacketEncoder(Tag tag, std::size_t chunkSize, BufferedTransformation* attachment)
    : ASNGeneralDEREncoder(privateConstructed, numberOf(tag), indefiniteLength, attachment, unbuffered),
      chunkSize(chunkSize),
      output([this](ByteView run) { AttachedTransformation()->Put(run.data(), run.size()); })
{}

void DataPacketEncoder::beginContent()
{
    auto transformation = writeHeader(output);
    // A filter deletes its attachment, but `output` is a member; the `Redirector` between them is
    // deleted in its place.
    dataChain = std::make_unique<ASNOctetStringBEREncoder>(universalConstructed, indefiniteLength,
                                                           new CryptoPP::Redirector(output), chunkSize);
    if (transformation) {
        transformation->Attach(dataChain.release());
        dataChain = std::move(transformation);
    }
}

void DataPacketEncoder::writeBlocks(ByteView data)
{
    dataChain->Put(data.data(), data.size());
    output.release();
}

void DataPacketEncoder::writeRemainder(ByteView data)
{
    // The message end makes the transformation give out what it still holds and the chunk writer
    // finish, so the release has to follow it.
    dataChain->PutMessageEnd(data.data(), data.size());
    output.release();
}

} // namespace Halmora::Util::ASN1
