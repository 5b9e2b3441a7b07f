/*
 * Checks how a parsed menu is spread over a range of command ids, where entries that no longer fit
 * are left out together with what is below them.
 */
#include "Protocol/MenuLayout.h"

#include <gtest/gtest.h>

#include <climits>

namespace Halmora::ShellExt {
namespace {

TEST(ShellExtMenuLayout, EndsAheadOfTheFirstItemThatDoesNotFitWhole)
{
    const MenuReply reply = parseMenuReply(
        R"({"menuItems":[{"name":"A"}, {"name":"B","subMenus":[{"name":"B1"},{"name":"B2"}]}, {"name":"C"}]})");
    // The ids 10 to 14 go to A, B1, B2, B and C. With 12 as the last, two are left after A, but B
    // needs three, so the menu ends there. A last id below the first leaves no room at all.
    const struct {
        unsigned firstId;
        unsigned lastId;
        std::size_t topLevelEntries;
        CommandNames names;
    } cases[] = {
        {10, 14, 3, {u"A", u"B1", u"B2", u"B", u"C"}},
        {10, 13, 2, {u"A", u"B1", u"B2", u"B"}},
        {10, 12, 1, {u"A"}},
        {UINT_MAX, UINT_MAX, 1, {u"A"}},
        {10, 8, 0, {}},
    };
    for (const auto& expected : cases) {
        const MenuLayout layout = layOutMenu(reply.menuItems, expected.firstId, expected.lastId);
        EXPECT_EQ(layout.entries.size(), expected.topLevelEntries) << expected.lastId;
        EXPECT_EQ(layout.commandNames, expected.names) << expected.lastId;
    }
}

TEST(ShellExtMenuLayout, TakesNoMoreIdsThanCanBeReportedToExplorer)
{
    // More items than 16 bits can number, while the range of ids would have room for them.
    const std::vector<MenuItem> items(70'000);
    EXPECT_EQ(layOutMenu(items, 0, UINT_MAX).commandNames.size(), 0xFFFFu);
}

} // namespace
} // namespace Halmora::ShellExt
