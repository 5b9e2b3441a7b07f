#pragma once

#include "Protocol/MenuReply.h"

#include <map>
#include <vector>

namespace Halmora::ShellExt {

/// The name of each entry's command, by the entry's offset from the first command id.
using CommandNames = std::map<unsigned, WideString>;

struct MenuEntry {
    unsigned offset = 0;
    WideString title;
    bool hasBitmap = false;
    std::vector<MenuEntry> subMenu;
};

/// A menu worked out in full, so that nothing is left to throw once Explorer's menu is being changed.
struct MenuLayout {
    std::vector<MenuEntry> entries;
    CommandNames commandNames;
};

/// Gives the items their offsets, depth first and children before their parent, for the command ids from
/// firstId to lastId inclusive. The menu ends ahead of the first item that, with all below it, doesn't fit.
MenuLayout layOutMenu(const std::vector<MenuItem>& items, unsigned firstId, unsigned lastId);

} // namespace Halmora::ShellExt
