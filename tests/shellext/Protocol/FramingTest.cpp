/*
 * Checks the four octets of length ahead of each message, written for requests and read for
 * replies.
 */
#include "Protocol/Framing.h"

#include <gtest/gtest.h>

namespace Halmora::ShellExt {
namespace {

TEST(ShellExtFraming, WritesTheLengthLittleEndian)
{
    EXPECT_EQ(frameHeaderFor(0x84030201), (FrameHeader{0x01, 0x02, 0x03, 0x84}));
    // Needs a fifth octet.
    EXPECT_EQ(frameHeaderFor(0x100000000), std::nullopt);
}

TEST(ShellExtFraming, AcceptsRepliesOfUpToOneMebibyte)
{
    EXPECT_EQ(replyLengthOf({0x81, 0x02, 0x03, 0x00}), 0x030281u);
    EXPECT_EQ(replyLengthOf({0x00, 0x00, 0x10, 0x00}), 0x100000u);
    // One more than the largest length allowed.
    EXPECT_EQ(replyLengthOf({0x01, 0x00, 0x10, 0x00}), std::nullopt);
    // The highest octet counts too, as 0x80000000.
    EXPECT_EQ(replyLengthOf({0x00, 0x00, 0x00, 0x80}), std::nullopt);
}

} // namespace
} // namespace Halmora::ShellExt
