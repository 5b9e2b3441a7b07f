#include "Protocol/MenuReply.h"

#include "Protocol/JsonCursor.h"

#include <algorithm>
#include <optional>

namespace Halmora::ShellExt {
namespace {

/// The reply, an array and an object for each level of entries, and the members of the innermost entry.
constexpr int maxJsonDepth = 1 + 2 * maxMenuDepth + 1;

/// A reply of any length may have this many entries, more than anyone reads in a menu. They take some
/// 250 bytes each besides their texts, so a megabyte at most.
constexpr std::size_t entriesOfAnyReply = 4096;
/// Beyond those, each entry has to come with this many bytes of the reply, so that what the entries take
/// stays within 16 times the reply's length. An entry that names and titles its command is longer.
constexpr std::size_t bytesPerEntry = 32;

std::size_t entriesPaidFor(std::size_t length)
{
    return std::max(entriesOfAnyReply, length / bytesPerEntry);
}

/// Builds the menu while it reads the text, up to the entries that fit, and reads the rest only to check
/// it: what doesn't fit costs nothing, and a reply that is wrong anywhere still gives no menu. A missing or
/// null member reads as empty, false or 0.
class MenuReader {
public:
    MenuReader(std::string_view payload, std::size_t capacity)
        : json(payload, maxJsonDepth), entriesLeft(capacity)
    {}

    MenuReply menuReplyFromJson()
    {
        MenuReply reply;
        requireKind(JsonCursor::Kind::Object);
        json.enterObject();
        for (std::string key; json.nextMember(key);) {
            if (key == "showMenu")
                reply.showMenu = flagFromJson();
            else if (key == "menuItems")
                reply.menuItems = menuItemsFromJson();
            else
                json.skipValue();
        }
        json.finish();
        return reply;
    }

private:
    std::vector<MenuItem> menuItemsFromJson()
    {
        std::vector<MenuItem> items;
        if (isNull())
            return items;
        requireKind(JsonCursor::Kind::Array);
        json.enterArray();
        while (json.nextElement()) {
            if (std::optional<MenuItem> item = menuItemFromJson())
                items.push_back(*std::move(item));
        }
        return items;
    }

    /// Nothing once the menu is full, also when it filled up below this item.
    std::optional<MenuItem> menuItemFromJson()
    {
        requireKind(JsonCursor::Kind::Object);
        if (entriesLeft == 0)
            isFull = true;
        else
            --entriesLeft;

        MenuItem item;
        json.enterObject();
        for (std::string key; json.nextMember(key);) {
            if (key == "name")
                item.name = textFromJson();
            else if (key == "title")
                item.title = textFromJson();
            else if (key == "showIcon")
                item.showIcon = flagFromJson();
            else if (key == "isExternalIcon")
                item.isExternalIcon = flagFromJson();
            else if (key == "iconPath")
                item.iconPath = textFromJson();
            else if (key == "iconIndex")
                item.iconIndex = numberFromJson();
            else if (key == "subMenus")
                item.subMenus = menuItemsFromJson();
            else
                json.skipValue();
        }
        if (isFull)
            return std::nullopt;
        return item;
    }

    WideString textFromJson()
    {
        if (isNull())
            return {};
        requireKind(JsonCursor::Kind::String);
        if (isFull) {
            json.skipValue();
            return {};
        }
        return utf8ToWide(json.readString());
    }

    bool flagFromJson()
    {
        if (isNull())
            return false;
        requireKind(JsonCursor::Kind::Boolean);
        return json.readBoolean();
    }

    std::int32_t numberFromJson()
    {
        if (isNull())
            return 0;
        requireKind(JsonCursor::Kind::Number);
        return json.readInt32();
    }

    /// Reads a null if one comes.
    bool isNull()
    {
        if (json.next() != JsonCursor::Kind::Null)
            return false;
        json.readNull();
        return true;
    }

    void requireKind(JsonCursor::Kind kind)
    {
        if (json.next() != kind)
            throw MalformedJson{};
    }

    JsonCursor json;
    std::size_t entriesLeft;
    bool isFull = false;
};

} // namespace

MenuReply parseMenuReply(std::string_view payload, std::size_t capacity)
{
    try {
        return MenuReader(payload, std::min(capacity, entriesPaidFor(payload.size()))).menuReplyFromJson();
    } catch (const MalformedJson&) {
        return {};
    }
}

} // namespace Halmora::ShellExt
