#pragma once

#include "Util/Bytes.h"

#include <cryptopp/queue.h>

namespace Halmora::Util {

namespace ASN1 {

/// Collects everything that is put into it, in memory that is wiped.
class SecByteBlockSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    /// A copy of all that was collected so far.
    SecByteBlock bytes() const;
    void clear() { collected.Clear(); }

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override;

private:
    CryptoPP::ByteQueue collected;
};

} // namespace ASN1

/// Moves the source's bytes to the target, as far as it takes them, and ends the target's message.
void copyAllBytes(BufferedTransformation& source, BufferedTransformation& target);
SecByteBlock readAllBytes(BufferedTransformation& source);

} // namespace Halmora::Util
