#include "Protocol/MenuLayout.h"

#include <algorithm>
#include <cstddef>

namespace Halmora::ShellExt {
namespace {

/// The number of entries goes back to Explorer in 16 bits.
constexpr unsigned lastOffset = 0xFFFE;

std::size_t idsNeededBy(const MenuItem& item)
{
    std::size_t count = 1;
    for (const MenuItem& child : item.subMenus)
        count += idsNeededBy(child);
    return count;
}

MenuEntry layOutItem(const MenuItem& item, CommandNames& commandNames)
{
    MenuEntry entry;
    for (const MenuItem& child : item.subMenus)
        entry.subMenu.push_back(layOutItem(child, commandNames));

    entry.offset = static_cast<unsigned>(commandNames.size());
    entry.title = item.title;
    entry.hasBitmap = item.showIcon && !item.isExternalIcon && item.iconIndex == 0;
    commandNames[entry.offset] = item.name;
    return entry;
}

} // namespace

MenuLayout layOutMenu(const std::vector<MenuItem>& items, unsigned firstId, unsigned lastId)
{
    const std::size_t idCount = firstId <= lastId ? std::min(lastId - firstId, lastOffset) + 1 : 0;

    MenuLayout layout;
    for (const MenuItem& item : items) {
        if (layout.commandNames.size() + idsNeededBy(item) > idCount)
            break;
        layout.entries.push_back(layOutItem(item, layout.commandNames));
    }
    return layout;
}

} // namespace Halmora::ShellExt
