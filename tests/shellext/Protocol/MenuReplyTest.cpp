/*
 * Checks how the JSON of a menu reply is turned into items. Two outcomes are kept apart: a reply
 * that is malformed anywhere gives an empty menu, while a sound one that is too large gives its
 * first entries. The limits on depth and number are tried at their edges, and a few departures
 * from strict JSON are accepted on purpose.
 */
#include "Protocol/MenuReply.h"

#include <gtest/gtest.h>

#include <tuple>

namespace Halmora::ShellExt {
namespace {

// Lets one comparison cover all fields of an item. Of the submenus just the number is included, so
// the tests look at their items separately.
auto fieldsOf(const MenuItem& item)
{
    return std::tuple(item.name, item.title, item.showIcon, item.isExternalIcon, item.iconPath,
                      item.iconIndex, item.subMenus.size());
}

// A depth of 1 gives one item with an empty list of submenus, and each further level puts another
// item into the innermost list.
std::string menuOfDepth(int depth)
{
    std::string opening = R"({"menuItems":[)";
    std::string closing = "]}";
    for (int level = 0; level < depth; ++level) {
        opening += R"({"name":"n","subMenus":[)";
        closing += "]}";
    }
    return opening + closing;
}

TEST(ShellExtMenuReply, ReadsEveryFieldAndDefaultsTheMissingOnes)
{
    // The comment and the unknown member "new" are skipped, and a null counts as a missing member.
    const MenuReply reply = parseMenuReply(R"({"showMenu": true, /* a comment */ "menuItems": [
        {"name": "share", "title": "Café", "showIcon": true, "iconPath": "a.ico", "iconIndex": -3, "new": 1,
         "subMenus": [{"isExternalIcon": true, "iconPath": null, "subMenus": null}]},
        {}]})");

    EXPECT_TRUE(reply.showMenu);
    // Stops the test on failure, as the lines below index into the list.
    ASSERT_EQ(reply.menuItems.size(), 2u);
    ASSERT_EQ(fieldsOf(reply.menuItems[0]), std::tuple(u"share", u"Café", true, false, u"a.ico", -3, 1u));
    EXPECT_EQ(fieldsOf(reply.menuItems[0].subMenus[0]), std::tuple(u"", u"", false, true, u"", 0, 0u));
    EXPECT_EQ(fieldsOf(reply.menuItems[1]), std::tuple(u"", u"", false, false, u"", 0, 0u));
}

TEST(ShellExtMenuReply, IsEmptyUnlessThePayloadIsAJsonObject)
{
    // Some of these contain a sound item before the text breaks off, goes on after its end or has
    // a wrong type. That item must not be kept.
    for (const char* payload : {"", "null", "[]", "7", "Not found", R"({"menuItems":[{"name":"a"},{"name":)",
                                R"({"menuItems":[{"name":"a"}]} and more)", R"({"menuItems":{"a":{}}})",
                                R"({"menuItems":[{"name":"a"}],"showMenu":"yes"})"})
        EXPECT_TRUE(parseMenuReply(payload).menuItems.empty()) << payload;
}

TEST(ShellExtMenuReply, IsEmptyIfAnyItemHasAWrongType)
{
    // 2147483648 is one more than a 32-bit `int` can hold. The last item has its wrong type one
    // level down.
    for (const std::string item :
         {"7", "null", "[]", R"({"name":7})", R"({"title":[]})", R"({"showIcon":"yes"})",
          R"({"iconIndex":"0"})", R"({"iconIndex":2147483648})", R"({"subMenus":"a"})",
          R"({"subMenus":[{"iconPath":{}}]})"}) {
        const MenuReply reply =
            parseMenuReply(R"({"showMenu":true,"menuItems":[{"name":"a"},)" + item + "]}");
        EXPECT_TRUE(reply.menuItems.empty()) << item;
        // `showMenu` was read as true before the bad item, and has to be taken back with the rest.
        EXPECT_FALSE(reply.showMenu) << item;
    }
}

TEST(ShellExtMenuReply, IsEmptyIfNestedTooDeeply)
{
    EXPECT_EQ(parseMenuReply(menuOfDepth(maxMenuDepth)).menuItems.size(), 1u);
    EXPECT_TRUE(parseMenuReply(menuOfDepth(maxMenuDepth + 1)).menuItems.empty());
    // Nesting this deep must be refused on the way down, before recursion could use up the stack.
    EXPECT_TRUE(parseMenuReply(std::string(1'000'000, '[')).menuItems.empty());
}

TEST(ShellExtMenuReply, KeepsWhatFitsAndStillChecksTheRest)
{
    const std::string items =
        R"({"name":"A"}, {"name":"B","subMenus":[{"name":"B1"},{"name":"B2"}]}, {"name":"C"})";
    const auto namesOf = [](const MenuReply& reply) {
        std::vector<std::u16string> names;
        for (const MenuItem& item : reply.menuItems)
            names.push_back(item.name);
        return names;
    };
    using Names = std::vector<std::u16string>;
    const std::string reply = R"({"menuItems":[)" + items + "]}";
    // Submenu entries count towards the limit: A takes 1, B takes 3 with its two, and C takes 1.
    // With a limit of 3, two are left after A, so B is dropped whole. C would fit, but isn't moved
    // up into its place.
    EXPECT_EQ(namesOf(parseMenuReply(reply, 5)), (Names{u"A", u"B", u"C"}));
    EXPECT_EQ(namesOf(parseMenuReply(reply, 4)), (Names{u"A", u"B"}));
    EXPECT_EQ(namesOf(parseMenuReply(reply, 3)), (Names{u"A"}));
    EXPECT_EQ(namesOf(parseMenuReply(reply, 0)), Names{});

    // The errors come after the one entry that the limit lets in, and still empty the menu.
    for (const char* rest : {R"(, {"name":7})", R"(, {"subMenus":[{"title":[]}]})", ", {", R"(], "x":tru)"})
        EXPECT_TRUE(parseMenuReply(R"({"menuItems":[)" + items + rest + "]}", 1).menuItems.empty()) << rest;
}

TEST(ShellExtMenuReply, KeepsNoMoreEntriesThanTheReplysLengthPaysFor)
{
    std::string empty = R"({"menuItems":[{})";
    for (int i = 1; i < 20'000; ++i)
        empty += ",{}";
    // The reply has about 60,000 characters for its 20,000 entries, which is too little to keep
    // them all. The named ones below take 33 characters each, comma included, and all stay.
    EXPECT_EQ(parseMenuReply(empty + "]}").menuItems.size(), 4096u);

    std::string named = R"({"menuItems":[{"name":"share","title":"Share"})";
    for (int i = 1; i < 20'000; ++i)
        named += R"(,{"name":"share","title":"Share"})";
    EXPECT_EQ(parseMenuReply(named + "]}").menuItems.size(), 20'000u);
}

TEST(ShellExtMenuReply, TakesOnlyJson)
{
    // Among these are numbers with a plus sign, a fraction, an exponent or a leading zero, an
    // unknown escape, a trailing comma and a comment that never ends. The explicit length of 19
    // keeps the null character after the closing brace, where a plain literal would end before it.
    const std::string notJson[] = {
        R"({"menuItems":[{"iconIndex":+1}]})",  R"({"menuItems":[{"iconIndex":1.0}]})",
        R"({"menuItems":[{"iconIndex":1e3}]})", R"({"menuItems":[{"iconIndex":01}]})",
        R"({"menuItems":[{"title":"\x"}]})",    R"({"menuItems":[{},]})",
        R"({"menuItems":[{"showIcon":1}]})",    std::string("{\"menuItems\":[{}]}\0", 19),
        R"({"menuItems":[{}]} /* open)"};
    for (const std::string& payload : notJson)
        EXPECT_TRUE(parseMenuReply(payload).menuItems.empty()) << payload;

    // What some writers of JSON send besides: a byte order mark, comments and unescaped controls.
    const MenuReply reply = parseMenuReply("\xEF\xBB\xBF"
                                           R"( // first
        {"menuItems": [{"name": "\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t", "title": "a\udc00b", "iconIndex": -0},
                       {"title": "a	b"}]})");
    ASSERT_EQ(reply.menuItems.size(), 2u);
    EXPECT_EQ(reply.menuItems[0].name, u"\u00e9\U0001F600\"\\/\b\f\n\r\t");
    EXPECT_EQ(reply.menuItems[0].title, u"a");
    EXPECT_EQ(reply.menuItems[1].title, u"a\tb");
}

} // namespace
} // namespace Halmora::ShellExt
