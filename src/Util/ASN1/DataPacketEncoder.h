#pragma once

#include "Util/ASN1/Batcher.h"
#include "Util/ASN1/StreamEncoders.h"
#include "Util/ASN1/Tags.h"

#include <memory>

namespace Halmora::Util::ASN1 {

/// The chunks of every packet's data but the literal one's.
inline constexpr std::size_t packetChunkSize = 255;

/// The base of the data packets' writers: header fields, then the data, transformed, as a chunked OCTET
/// STRING. A writer owns its attachment and writes one packet. docs/formats.md describes the packets.
class DataPacketEncoder : public ASNGeneralDEREncoder {
protected:
    DataPacketEncoder(Tag tag, std::size_t chunkSize, BufferedTransformation* attachment);

    /// Writes the header fields, and returns the filter that the data has to pass, if any.
    virtual std::unique_ptr<CryptoPP::Filter> writeHeader(BufferedTransformation& target) = 0;

private:
    void beginContent() final;
    void writeBlocks(ByteView data) final;
    void writeRemainder(ByteView data) final;

    const std::size_t chunkSize;
    Batcher output;
    /// The transformation and the chunk writer, which lead to `output`.
    std::unique_ptr<CryptoPP::Filter> dataChain;
};

} // namespace Halmora::Util::ASN1
