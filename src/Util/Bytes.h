#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <initializer_list>
#include <span>
#include <string_view>

namespace Halmora {

using CryptoPP::ASN1Object;
using CryptoPP::BufferedTransformation;
using CryptoPP::byte;
/// Bytes that are wiped when they are released. Every secret lives in one.
using CryptoPP::SecByteBlock;
/// Bytes that someone else owns.
using ByteView = std::span<const byte>;

SecByteBlock toBytes(std::string_view text);

/// Views the bytes as narrow text, without leaving an unwiped copy behind.
inline std::string_view asText(const SecByteBlock& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

SecByteBlock concatenate(std::initializer_list<SecByteBlock> pieces);

/// Takes everything that the source holds.
SecByteBlock takeAll(BufferedTransformation& source);

/// From a generator freshly seeded by the operating system.
SecByteBlock randomBytes(std::size_t count);

/// The order of byte blocks as map keys: by unsigned octets, a prefix first.
struct BytesLess {
    bool operator()(const SecByteBlock& a, const SecByteBlock& b) const { return asText(a) < asText(b); }
};

} // namespace Halmora
