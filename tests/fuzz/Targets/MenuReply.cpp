// The input is what comes through the pipe when the shell extension asks for a menu.

#include "Protocol/MenuLayout.h"
#include "fuzz/Target.h"

namespace Halmora::Fuzz {
namespace {

using namespace ShellExt;

// With 40 ids the range is 100 to 139, and an entry's offset runs from 0 to 39.
constexpr unsigned firstId = 100;
/// Few, so that menus which don't fit are met too.
constexpr unsigned idCount = 40;

// Depth counts from 1 for the top menu. Entries at `maxMenuDepth` pass, and anything inside their
// submenus fails.
void check(const std::vector<MenuEntry>& entries, const CommandNames& commandNames, int depth)
{
    for (const MenuEntry& entry : entries) {
        require(depth <= maxMenuDepth, "a menu is no deeper than its limit");
        require(entry.offset < idCount, "an entry takes none of another extension's ids");
        require(isWellFormed(entry.title) && isWellFormed(commandNames.at(entry.offset)),
                "a command's name can be sent back whole");
        check(entry.subMenu, commandNames, depth + 1);
    }
}

class MenuReplyTarget final : public Target {
public:
    bool takesBer() const override { return false; }

    std::vector<std::string> seeds() const override
    {
        std::string deepest = "[]";
        // Each turn wraps the menu in one more level, so the seed is exactly as deep as allowed.
        // For a limit of 2 it would be [{"subMenus":[{"subMenus":[]}]}].
        for (int depth = 0; depth < maxMenuDepth; ++depth)
            deepest = R"([{"subMenus":)" + deepest + "}]";
        return {
            R"({"menuItems":)" + deepest + "}",
            R"({"showMenu":true,"menuItems":[{"name":"a","title":"\u00e4\ud83d\ude00","showIcon":true,)"
            R"("isExternalIcon":false,"iconPath":"","iconIndex":0,"subMenus":[{"name":"b"}]}]} /* end */)"};
    }

    void run(std::string_view input) override
    {
        // Nothing is caught here, so the parser has to cope with any text, however malformed,
        // without throwing.
        const MenuReply reply = parseMenuReply(input);
        // The last argument is the last usable id, not the one after it, hence the subtraction.
        const MenuLayout layout = layOutMenu(reply.menuItems, firstId, firstId + idCount - 1);
        check(layout.entries, layout.commandNames, 1);
    }
};

} // namespace

std::unique_ptr<Target> makeMenuReplyTarget()
{
    return std::make_unique<MenuReplyTarget>();
}

} // namespace Halmora::Fuzz
