#pragma once

#include "Protocol/Unicode.h"

#include <json/forwards.h>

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

/// Reads a reply's payload, which may be any bytes at all. One that isn't JSON, is nested too deeply or has a
/// value of the wrong type gives an empty reply, never a part of the menu. Throws only for lack of memory.
MenuReply parseMenuReply(std::string_view payload);

/// The steps of parseMenuReply. A missing or null member reads as empty, false or 0; one of the wrong type
/// throws Json::LogicError.
MenuReply menuReplyFromJson(const Json::Value& value);
MenuItem menuItemFromJson(const Json::Value& value);
std::vector<MenuItem> menuItemsFromJson(const Json::Value& value);

} // namespace Halmora::ShellExt
