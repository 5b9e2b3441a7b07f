#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Halmora::ShellExt {

/// What goes ahead of every payload on the pipe: its length in bytes, little-endian.
using FrameHeader = std::array<std::uint8_t, 4>;

/// Far more than any menu needs, and little enough to set aside inside Explorer on a stranger's word.
constexpr std::uint32_t maxReplyLength = 1024 * 1024;

/// Nothing if the length doesn't fit in a header.
std::optional<FrameHeader> frameHeaderFor(std::size_t payloadLength);

/// Nothing if the header announces more than maxReplyLength.
std::optional<std::size_t> replyLengthOf(const FrameHeader& header);

} // namespace Halmora::ShellExt
