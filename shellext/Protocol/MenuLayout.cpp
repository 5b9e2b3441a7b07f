#include "Protocol/MenuLayout.h"

#include <algorithm>
#include <cstddef>

namespace Halmora::ShellExt {
namespace {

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
    commandNames.push_back(item.name);
    return entry;
}

} // namespace

std::size_t menuCapacity(unsigned firstId, unsigned lastId)
{
    return firstId <= lastId ? std::min<std::size_t>(std::size_t{lastId} - firstId + 1, maxMenuEntries) : 0;
}

MenuLayout layOutMenu(const std::vector<MenuItem>& items, unsigned firstId, unsigned lastId)
{
    const std::size_t idCount = menuCapacity(firstId, lastId);

    MenuLayout layout;
    for (const MenuItem& item : items) {
        if (layout.commandNames.size() + idsNeededBy(item) > idCount)
            break;
        layout.entries.push_back(layOutItem(item, layout.commandNames));
    }
    return layout;
}

} // namespace Halmora::ShellExt
