#include "Protocol/Unicode.h"

#include <gtest/gtest.h>

namespace Halmora::ShellExt {
namespace {

TEST(ShellExtUnicode, ConvertsBothEndsOfEverySequenceLength)
{
    using namespace std::string_literals;
    const std::pair<std::string, WideString> cases[] = {
        {"", u""},
        {"\0\x7F"s, u"\0\x7F"s},
        {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        {"\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
        {"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0001F600\U0010FFFF"},
    };
    for (const auto& [utf8, wide] : cases) {
        EXPECT_EQ(utf8ToWide(utf8), wide);
        EXPECT_EQ(wideToUtf8(wide), utf8);
        EXPECT_TRUE(isWellFormed(wide)) << utf8;
    }
}

TEST(ShellExtUnicode, StopsAtTheFirstInvalidUtf8Sequence)
{
    for (const std::string invalid : {
             "\x80", "\xF8\x88\x80\x80\x80",                 // no lead byte
             "\xC3\x28", "\xC3", "\xE2\x82", "\xF0\x9F\x98", // a continuation wrong or missing
             "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", // longer than need be
             "\xED\xA0\x80", "\xED\xBF\xBF",                 // surrogates
             "\xF4\x90\x80\x80",                             // past the last code point
         }) {
        SCOPED_TRACE(testing::PrintToString(invalid));
        EXPECT_EQ(utf8ToWide("A" + invalid), u"A");
        EXPECT_EQ(utf8ToWide("A" + invalid + "B"), u"A");
    }
}

TEST(ShellExtUnicode, StopsAtTheFirstUnpairedSurrogate)
{
    for (const WideString text :
         {u"A\xD83D", u"A\xD83Dz", u"A\xDE00z", u"A\xD83D\xD83D\xDE00", u"A\xDE00\xDE00"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(wideToUtf8(text), "A");
        EXPECT_FALSE(isWellFormed(text));
    }
}

} // namespace
} // namespace Halmora::ShellExt
