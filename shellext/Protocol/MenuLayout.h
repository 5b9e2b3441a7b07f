#pragma once

#include "Protocol/MenuReply.h"

#include <string_view>
#include <vector>

namespace Halmora::ShellExt {

/// The name of each entry's command, at the entry's offset from the first command id: the offsets are those
/// from 0 to one less than the number of entries.
using CommandNames = std::vector<WideString>;

struct MenuEntry {
    unsigned offset = 0;
    /// The item's, which ends in a zero as Windows wants it.
    std::u16string_view title;
    bool hasBitmap = false;
    std::vector<MenuEntry> subMenu;
};

/// A menu worked out in full, so that nothing is left to throw once Explorer's menu is being changed. It
/// refers to the titles of the items that it was made of, and is used while they live.
struct MenuLayout {
    std::vector<MenuEntry> entries;
    CommandNames commandNames;
};

/// How many entries the command ids from firstId to lastId inclusive can serve.
std::size_t menuCapacity(unsigned firstId, unsigned lastId);

/// Gives the items their offsets, depth first and children before their parent, for the command ids from
/// firstId to lastId inclusive. The menu ends ahead of the first item that, with all below it, doesn't fit.
MenuLayout layOutMenu(const std::vector<MenuItem>& items, unsigned firstId, unsigned lastId);
/// The layout would refer to titles that are gone.
MenuLayout layOutMenu(std::vector<MenuItem>&& items, unsigned firstId, unsigned lastId) = delete;

} // namespace Halmora::ShellExt
