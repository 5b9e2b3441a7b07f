#pragma once

#include "Util/ASN1/ByteStreams.h"
#include "support/Util/TestSupport.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>

#include <algorithm>

namespace Halmora::Testing {

inline const SecByteBlock testKey =
    fromHex("000102030405060708090A0B0C0D0E0F 101112131415161718191A1B1C1D1E1F");

inline const SecByteBlock noBytes;

/// The end of a chain, which keeps what arrives.
class Collector : public Util::ASN1::SecByteBlockSink {
public:
    /// For a filter to own.
    BufferedTransformation* attachment() { return new CryptoPP::Redirector(*this); }

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override
    {
        EXPECT_TRUE(messageEnds == 0 || length == 0) << "data behind the message end";
        messageEnds += messageEnd != 0;
        size += length;
        return SecByteBlockSink::Put2(data, length, messageEnd, blocking);
    }

    int messageEnds = 0;
    std::size_t size = 0;
};

inline constexpr std::size_t whole = SIZE_MAX;

/// Puts the input in pieces and ends the message.
inline void feed(BufferedTransformation& filter, ByteView input, std::size_t pieceSize = whole)
{
    while (!input.empty()) {
        const std::size_t size = std::min(pieceSize, input.size());
        filter.Put(input.data(), size);
        input = input.subspan(size);
    }
    filter.MessageEnd();
}

/// What a filter, made from these arguments and an attachment, turns the input into.
template <class Filter, class... Arguments>
SecByteBlock through(const SecByteBlock& input, Arguments&&... arguments)
{
    Collector output;
    Filter filter(std::forward<Arguments>(arguments)..., output.attachment());
    feed(filter, input);
    EXPECT_EQ(output.messageEnds, 1);
    return output.bytes();
}

/// The text of the `Failure` that the action throws.
template <class Failure = CryptoPP::BERDecodeErr>
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "nothing was thrown";
}

/// PBKDF2 by the `openssl` command; every byte string is in hex.
inline std::string opensslPbkdf2(const std::string& digest, const std::string& secret,
                                 const std::string& salt, int iterations, int size)
{
    return toHex(toBytes(runCommand("openssl kdf -provider legacy -provider default -binary -keylen " +
                                    std::to_string(size) + " -kdfopt digest:" + digest +
                                    " -kdfopt hexpass:" + secret + " -kdfopt hexsalt:" + salt +
                                    " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2")));
}

} // namespace Halmora::Testing
