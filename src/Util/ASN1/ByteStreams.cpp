/*
 * Collects, limits and moves bytes between Crypto++ streams. The copy loop peeks at a piece,
 * offers it to the target and removes from the source only what was taken; reading all bytes is
 * such a copy into a collecting sink. The limiting filter counts what it has passed on and checks
 * each put before forwarding it.
 */
#include "Util/ASN1/ByteStreams.h"

#include <cryptopp/asn.h>

namespace Halmora::Util {

SecByteBlock ASN1::SecByteBlockSink::bytes() const
{
    SecByteBlock copy(collected.CurrentSize());
    if (!copy.empty())
        collected.Peek(copy, copy.size());
    return copy;
}

std::size_t ASN1::SecByteBlockSink::Put2(const byte* data, std::size_t length, int, bool)
{
    if (length > 0)
        collected.Put(data, length);
    return 0;
}

ASN1::ByteLimit::ByteLimit(std::function<std::uint64_t()> limit, BufferedTransformation* attachment)
    : limit(std::move(limit))
{
    Detach(attachment);
}

std::size_t ASN1::ByteLimit::Put2(const byte* data, std::size_t length, int messageEnd, bool blocking)
{
    const std::uint64_t allowed = limit();
    // Subtracting avoids a sum that could wrap around, and the first test keeps the difference
    // from going below zero when the limit has shrunk. With 90 passed and 100 allowed, a put of 11
    // throws.
    if (passed > allowed || length > allowed - passed)
        throw CryptoPP::BERDecodeErr("The data inflates to more than its reader takes.");
    passed += length;
    return AttachedTransformation()->Put2(data, length, messageEnd, blocking);
}

void copyAllBytes(BufferedTransformation& source, BufferedTransformation& target)
{
    CryptoPP::FixedSizeSecBlock<byte, 256> buffer;
    while (const std::size_t offered = source.Peek(buffer, buffer.size())) {
        // `Put` returns what it left unprocessed: if that is 56 of 256, 200 bytes leave the source
        // and the loop ends.
        const std::size_t taken = offered - target.Put(buffer, offered);
        if (source.Get(buffer, taken) != taken)
            throw CryptoPP::BERDecodeErr("More bytes can be peeked than got from the input buffer "
                                         "transformation - something went terribly wrong.");
        if (taken < offered)
            break;
    }
    target.MessageEnd();
}

SecByteBlock readAllBytes(BufferedTransformation& source)
{
    ASN1::SecByteBlockSink sink;
    copyAllBytes(source, sink);
    return sink.bytes();
}

} // namespace Halmora::Util
