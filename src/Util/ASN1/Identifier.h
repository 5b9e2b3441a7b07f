#pragma once

#include "Util/ASN1/Tags.h"
#include "Util/Bytes.h"

namespace Halmora::Util::ASN1 {

// Class octets: the top three bits of an identifier.
inline constexpr byte universalPrimitive = 0x00;
inline constexpr byte universalConstructed = 0x20;
inline constexpr byte contextPrimitive = 0x80;
inline constexpr byte contextConstructed = 0xA0;
inline constexpr byte privateConstructed = 0xE0;

namespace IdentifierForm {

inline constexpr byte classMask = 0xE0;
/// In place of the number in the first octet: the number follows, in groups of seven bits.
inline constexpr byte longForm = 0x1F;
inline constexpr int groupBits = 7;
inline constexpr byte groupMask = 0x7F;
inline constexpr byte moreGroups = 0x80;
inline constexpr std::size_t maxGroups = 9;

} // namespace IdentifierForm

/// Returns the number of octets written.
std::size_t DERIdentifierEncode(BufferedTransformation& target, byte classOctet, std::uint64_t number);

/// Returns the identifier's length, or 0 when the source is empty or the number has more than 63 bits. An
/// identifier that the source cuts short ends there.
std::size_t BERIdentifierPeek(const BufferedTransformation& source, byte& classOctet, std::uint64_t& number);
/// Like `BERIdentifierPeek`, and takes the identifier from the source.
std::size_t BERIdentifierDecode(BufferedTransformation& source, byte& classOctet, std::uint64_t& number);

/// Whether the source's next element has this identifier.
bool nextIs(const BufferedTransformation& source, byte classOctet, std::uint64_t number);
bool nextIs(const BufferedTransformation& source, Tag tag);

} // namespace Halmora::Util::ASN1
