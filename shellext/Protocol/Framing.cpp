#include "Protocol/Framing.h"

#include <climits>
#include <utility>

namespace Halmora::ShellExt {

std::optional<FrameHeader> frameHeaderFor(std::size_t payloadLength)
{
    if (!std::in_range<std::uint32_t>(payloadLength))
        return std::nullopt;

    FrameHeader header{};
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = static_cast<std::uint8_t>(payloadLength >> (i * CHAR_BIT));
    return header;
}

std::optional<std::size_t> replyLengthOf(const FrameHeader& header)
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < header.size(); ++i)
        length |= std::size_t{header[i]} << (i * CHAR_BIT);

    if (length > maxReplyLength)
        return std::nullopt;
    return length;
}

} // namespace Halmora::ShellExt
