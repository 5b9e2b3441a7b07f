#pragma once

#include "Util/Bytes.h"

#include <cryptopp/simple.h>

#include <functional>

namespace Halmora::Util::ASN1 {

/// Joins small puts into long runs. Packets are cut into chunks of 255 octets, and a walk down the whole
/// chain of filters for each would cost more than the cipher does.
///
/// The filter that owns a batcher calls `release` before it returns from a put, so nothing is held back
/// between puts. A message end stops here: the end of a packet's data isn't the end of the packet.
class Batcher : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    using Consumer = std::function<void(ByteView)>;

    explicit Batcher(Consumer consumer);

    /// Hands what has been gathered to the consumer.
    void release();

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override;

private:
    Consumer consumer;
    SecByteBlock buffer;
    std::size_t gathered = 0;
};

} // namespace Halmora::Util::ASN1
