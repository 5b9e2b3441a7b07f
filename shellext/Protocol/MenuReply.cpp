#include "Protocol/MenuReply.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>

namespace Halmora::ShellExt {
namespace {

/// The reply, an array and an object for each level of entries, and the members of the innermost entry.
constexpr int maxJsonDepth = 1 + 2 * maxMenuDepth + 1;

std::unique_ptr<Json::CharReader> makeReader()
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["allowTrailingCommas"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = maxJsonDepth;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

/// Left to itself, jsoncpp takes a number for a text and an object for a list.
void requireType(bool hasExpectedType)
{
    if (!hasExpectedType)
        throw Json::LogicError("A value in the menu reply has the wrong type");
}

WideString textFromJson(const Json::Value& value)
{
    requireType(value.isString() || value.isNull());
    return utf8ToWide(value.asString());
}

} // namespace

MenuReply parseMenuReply(std::string_view payload)
{
    try {
        Json::Value root;
        if (!makeReader()->parse(payload.data(), payload.data() + payload.size(), &root, nullptr))
            return {};
        return menuReplyFromJson(root);
    } catch (const Json::Exception&) {
        return {};
    }
}

MenuReply menuReplyFromJson(const Json::Value& value)
{
    MenuReply reply;
    reply.showMenu = value["showMenu"].asBool();
    reply.menuItems = menuItemsFromJson(value["menuItems"]);
    return reply;
}

MenuItem menuItemFromJson(const Json::Value& value)
{
    requireType(value.isObject());

    MenuItem item;
    item.name = textFromJson(value["name"]);
    item.title = textFromJson(value["title"]);
    item.showIcon = value["showIcon"].asBool();
    item.isExternalIcon = value["isExternalIcon"].asBool();
    item.iconPath = textFromJson(value["iconPath"]);
    item.iconIndex = value["iconIndex"].asInt();
    item.subMenus = menuItemsFromJson(value["subMenus"]);
    return item;
}

std::vector<MenuItem> menuItemsFromJson(const Json::Value& value)
{
    requireType(value.isArray() || value.isNull());

    std::vector<MenuItem> items;
    for (const Json::Value& element : value)
        items.push_back(menuItemFromJson(element));
    return items;
}

} // namespace Halmora::ShellExt
