#pragma once

#include "Util/Bytes.h"

#include <cryptopp/filters.h>
#include <cryptopp/queue.h>

#include <cstdint>
#include <functional>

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

/// Stands behind a decompressor, whose output a writer chooses: a small packet can inflate to more than
/// there is memory or disk. Passes the data on while it stays within `limit()`, which is asked each time, and
/// throws `BERDecodeErr` for the put that would go beyond, passing none of that put on.
class ByteLimit final : public CryptoPP::Bufferless<CryptoPP::Filter> {
public:
    ByteLimit(std::function<std::uint64_t()> limit, BufferedTransformation* attachment);

    /// For a limit that only the data ahead of this filter tells; before the first put.
    void setLimit(std::function<std::uint64_t()> newLimit) { limit = std::move(newLimit); }

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override;

private:
    std::function<std::uint64_t()> limit;
    std::uint64_t passed = 0;
};

} // namespace ASN1

/// Moves the source's bytes to the target, as far as it takes them, and ends the target's message.
void copyAllBytes(BufferedTransformation& source, BufferedTransformation& target);
SecByteBlock readAllBytes(BufferedTransformation& source);

} // namespace Halmora::Util
