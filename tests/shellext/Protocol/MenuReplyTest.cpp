#include "Protocol/MenuReply.h"

#include <gtest/gtest.h>

#include <tuple>

namespace Halmora::ShellExt {
namespace {

auto fieldsOf(const MenuItem& item)
{
    return std::tuple(item.name, item.title, item.showIcon, item.isExternalIcon, item.iconPath,
                      item.iconIndex, item.subMenus.size());
}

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
    const MenuReply reply = parseMenuReply(R"({"showMenu": true, /* a comment */ "menuItems": [
        {"name": "share", "title": "Café", "showIcon": true, "iconPath": "a.ico", "iconIndex": -3, "new": 1,
         "subMenus": [{"isExternalIcon": true, "iconPath": null, "subMenus": null}]},
        {}]})");

    EXPECT_TRUE(reply.showMenu);
    ASSERT_EQ(reply.menuItems.size(), 2u);
    ASSERT_EQ(fieldsOf(reply.menuItems[0]), std::tuple(u"share", u"Café", true, false, u"a.ico", -3, 1u));
    EXPECT_EQ(fieldsOf(reply.menuItems[0].subMenus[0]), std::tuple(u"", u"", false, true, u"", 0, 0u));
    EXPECT_EQ(fieldsOf(reply.menuItems[1]), std::tuple(u"", u"", false, false, u"", 0, 0u));
}

TEST(ShellExtMenuReply, IsEmptyUnlessThePayloadIsAJsonObject)
{
    for (const char* payload : {"", "null", "[]", "7", "Not found", R"({"menuItems":[{"name":"a"},{"name":)",
                                R"({"menuItems":[{"name":"a"}]} and more)", R"({"menuItems":{"a":{}}})",
                                R"({"menuItems":[{"name":"a"}],"showMenu":"yes"})"})
        EXPECT_TRUE(parseMenuReply(payload).menuItems.empty()) << payload;
}

TEST(ShellExtMenuReply, IsEmptyIfAnyItemHasAWrongType)
{
    for (const std::string item :
         {"7", "null", "[]", R"({"name":7})", R"({"title":[]})", R"({"showIcon":"yes"})",
          R"({"iconIndex":"0"})", R"({"iconIndex":2147483648})", R"({"subMenus":"a"})",
          R"({"subMenus":[{"iconPath":{}}]})"}) {
        const MenuReply reply =
            parseMenuReply(R"({"showMenu":true,"menuItems":[{"name":"a"},)" + item + "]}");
        EXPECT_TRUE(reply.menuItems.empty()) << item;
        EXPECT_FALSE(reply.showMenu) << item;
    }
}

TEST(ShellExtMenuReply, IsEmptyIfNestedTooDeeply)
{
    EXPECT_EQ(parseMenuReply(menuOfDepth(maxMenuDepth)).menuItems.size(), 1u);
    EXPECT_TRUE(parseMenuReply(menuOfDepth(maxMenuDepth + 1)).menuItems.empty());
    EXPECT_TRUE(parseMenuReply(std::string(1'000'000, '[')).menuItems.empty());
}

} // namespace
} // namespace Halmora::ShellExt
