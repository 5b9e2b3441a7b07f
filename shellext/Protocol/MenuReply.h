#pragma once

#include "Protocol/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Halmora::ShellExt {

/// One menu entry as KelvaraGui describes it.
struct MenuItem {
    WideString name; ///< Sent back when the entry is chosen.
    WideString title;
    bool showIcon = false;
    bool isExternalIcon = false;
    WideString iconPath;
    std::int32_t iconIndex = 0;
    std::vector<MenuItem> subMenus;
};

/// KelvaraGui's answer to getFileMenu.
struct MenuReply {
    std::vector<MenuItem> menuItems;
    bool showMenu = false; ///< The items are shown whatever this says.
};

/// How many levels of entries a reply may have. Parsing recurses, and does so on Explorer's stack.
constexpr int maxMenuDepth = 32;

/// The number of entries goes back to Explorer in 16 bits.
constexpr std::size_t maxMenuEntries = 0xFFFF;

/// Reads a reply's payload, which may be any bytes at all. One that isn't JSON, is nested too deeply or has a
/// value of the wrong type gives an empty reply, never a part of the menu. Throws only for lack of memory.
///
/// Only the entries that a menu of `capacity` entries can use are kept, and no more than the reply's length
/// pays for: the menu ends ahead of the first item that, with all below it, doesn't fit. The rest is only
/// checked. So what a reply costs is at most 16 times its length, beyond an allowance of some thousands of
/// entries that costs a megabyte.
MenuReply parseMenuReply(std::string_view payload, std::size_t capacity = maxMenuEntries);

} // namespace Halmora::ShellExt
