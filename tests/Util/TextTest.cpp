#include "Util/ASN1/Record.h"
#include "Util/Uri.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using namespace StringHelper;

TEST(Utf8, CarriesEveryLengthOfSequence)
{
    const std::wstring wide = L"a\u00E9\u20AC\U0001F511\U0010FFFF";
    const std::string narrow = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91\xF4\x8F\xBF\xBF";
    EXPECT_EQ(toUtf8(wide), narrow);
    EXPECT_EQ(toWide(narrow), wide);
}

TEST(Utf8, RefusesWhatIsNotUnicodeUnlessAskedToSubstitute)
{
    for (const char* bad :
         {"\xFF", "\x80", "\xE2\x82", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_CODE(toWide(bad), HEC_StringConversionError);
        EXPECT_EQ(toWideLossy(std::string(bad) + "z"), L"\uFFFDz");
    }
    for (const wchar_t bad : {wchar_t(0xD800), wchar_t(0x110000), wchar_t(-1)}) {
        EXPECT_CODE(toUtf8({&bad, 1}), HEC_StringConversionError);
        EXPECT_EQ(toUtf8Lossy({&bad, 1}), "\xEF\xBF\xBD");
    }
}

TEST(Text, AddressesLoseOuterSpaceOfAnyKindAndAsciiCapitalsOnly)
{
    EXPECT_EQ(toLowerTrimmed(L"  MiXed \u00C9\t"), L"mixed \u00C9");
    EXPECT_EQ(toLowerTrimmed(L"\u3000\u0085MiXed\u00A0\u2028\u202F"), L"mixed");
    EXPECT_EQ(toLowerTrimmed(L" \r\n\u2003"), L"");
}

TEST(Text, AnAddressIsRefusedForWhatCouldHideInside)
{
    EXPECT_EQ(addressFrom(L"\u3000bob@example.com\u00A0\u2028"), L"bob@example.com");
    for (const wchar_t* hidden :
         {L"b\u0085ob@example.com", L"bob\u00A0@example.com", L"bob@exa\u200Bmple.com",
          L"\u200Bbob@example.com", L"bob@example.com\uFEFF", L"bob@example.com\u202E",
          L"bob@example.com\U000E0041", L"b\u00ADob@example.com",
          L"bob@ex\x7F"
          L"ample.com"})
        EXPECT_EQ(addressFrom(hidden), std::nullopt) << hidden;
    EXPECT_EQ(addressFrom(L"\u00E9mile@\u00E9cole.fr"), L"\u00E9mile@\u00E9cole.fr");
}

TEST(Text, RandomIdsUseTheWholeAlphabetAndNothingElse)
{
    const std::wstring id = randomId(4000);
    const std::set<wchar_t> used(id.begin(), id.end());
    EXPECT_EQ(id.size(), 4000u);
    EXPECT_EQ(std::wstring(used.begin(), used.end()), L"0123456789abcdefghijklmnopqrstuv");
    EXPECT_EQ(randomId(0), L"");
}

TEST(Paths, AncestryFollowsWholeComponents)
{
    EXPECT_EQ(normalizeSlashes(L"\\\\a\\\\b//c"), L"/a/b/c");
    EXPECT_EQ(trimSlashes(L"//a//"), L"/a/");
    EXPECT_TRUE(pathEquals(L"\\a\\b\\", L"a/b"));
    EXPECT_FALSE(pathEquals(L"a/B", L"a/b"));

    EXPECT_EQ(relativePath(L"C:\\a\\", L"C:/a/b/c"), L"/b/c");
    EXPECT_EQ(relativePath(L"/a", L"/a/"), L"");
    EXPECT_TRUE(isAncestor(L"/", L""));
    EXPECT_FALSE(isAncestor(L"", L"a"));
    EXPECT_CODE(relativePath(L"/a", L"/ab"), HEC_StringHelperRootIsNotAncestorOfSubpath);
}

TEST(Paths, AChildGetsTheRestsOfItsOwnPaths)
{
    const Paths paths = {L"a/x", L"b/y", L"a", L"/a\\z/w", L"ab/c", L"//a", L"a/"};
    EXPECT_EQ(selectChildPaths(&paths, L"a"), (Paths{L"x", L"", L"z/w", L""}));
    EXPECT_EQ(selectChildPaths(nullptr, L"a"), std::nullopt);

    const PathPairs pairs = {{L"/a/x", L"1"}, {L"/b", L"2"}};
    EXPECT_EQ(selectChildPathPairs(&pairs, L"a"), (PathPairs{{L"x", L"1"}}));
}

TEST(Uri, AnyTextParses)
{
    const std::pair<const wchar_t*, Uri> cases[] = {
        {L"sch://host/dir/sub/file", {L"sch", L"host", L"dir/sub", L"file"}},
        {L"sch://host/file", {L"sch", L"host", L"", L"file"}},
        {L"sch:///file", {L"sch", L"", L"", L"file"}},
        {L"sch://host", {L"sch", L"host", L"", L"host"}},
        {L"sch://host/dir/", {L"sch", L"host", L"dir", L""}},
        {L"dir/file", {L"dir/file", L"", L"", L"file"}},
        {L"", emptyUri},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Uri(text), expected);

    EXPECT_EQ(Uri(L"s", L"", L"a/b/c"), Uri(L"s", L"", L"a/b", L"c"));
    EXPECT_EQ(Uri(L"s", L"", L"/x").toString(), L"s:///x");
    EXPECT_EQ(emptyUri.toString(), L":///");
    EXPECT_CODE(emptyUri.getSchemeID(), HEC_UriSchemeIDIsEmpty);
    EXPECT_CODE(emptyUri.getFileID(), HEC_UriFileIDIsEmpty);
}

TEST(Uri, IsOrderedByFieldsAndNotByText)
{
    EXPECT_LT(Uri(L"a://z/z"), Uri(L"a+://a/a"));
    EXPECT_LT(Uri(L"a://h/z"), Uri(L"a://h/a/a"));
}

TEST(Uri, IsStoredAsOneStringAndSurvivesAFailedRead)
{
    const SecByteBlock stored = fromHex("0C 0B 6D656D6F72793A2F2F2F78");
    EXPECT_EQ(ASN1::toDer(Uri(L"memory:///x")), stored);

    Uri uri(L"other://host/dir/file");
    ASN1::fromDer(stored, uri);
    EXPECT_CODE(ASN1::fromDer(fromHex("0C 01 FF"), uri), HEC_StringConversionError);
    EXPECT_EQ(uri, Uri(L"memory", L"", L"", L"x"));
}

} // namespace
} // namespace Halmora::Testing
