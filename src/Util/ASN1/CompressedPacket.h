#pragma once

#include "Util/ASN1/DataPacketEncoder.h"
#include "Util/ASN1/DataReceiverFilter.h"

// The compressed data packet.

namespace Halmora::Util::ASN1 {

/// Compresses with zlib.
class CompressedDataPacketEncoderFilter : public DataPacketEncoder {
public:
    explicit CompressedDataPacketEncoderFilter(BufferedTransformation* attachment);

private:
    std::unique_ptr<CryptoPP::Filter> writeHeader(BufferedTransformation& target) override;
};

/// Reads zlib and gzip; another algorithm is `HEC_UnknownEnum`. Damaged data raises Crypto++'s
/// `Inflator::Err`s. The last of the data may come only with the message end.
class CompressedDPDecoderFilter : public DataReceiverFilter {
public:
    explicit CompressedDPDecoderFilter(BufferedTransformation* attachment);
};

} // namespace Halmora::Util::ASN1
