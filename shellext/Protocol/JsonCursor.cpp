#include "Protocol/JsonCursor.h"

#include <charconv>

namespace Halmora::ShellExt {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void appendUtf8(std::string& target, char32_t c)
{
    if (c < 0x80) {
        target += static_cast<char>(c);
    } else if (c < 0x800) {
        target += static_cast<char>(0xC0 | (c >> 6));
        target += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        target += static_cast<char>(0xE0 | (c >> 12));
        target += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        target += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        target += static_cast<char>(0xF0 | (c >> 18));
        target += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        target += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        target += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

JsonCursor::JsonCursor(std::string_view text, int maxDepth)
    : text(text), maxDepth(maxDepth > 0 ? static_cast<std::size_t>(maxDepth) : 0)
{
    // Some writers of UTF-8 put a byte order mark first.
    if (this->text.starts_with("\xEF\xBB\xBF"))
        position = 3;
}

void JsonCursor::fail()
{
    throw MalformedJson{};
}

JsonCursor::Kind JsonCursor::next()
{
    skipSpace();
    switch (peek()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Boolean;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
        if (peek() == '-' || isDigit(peek()))
            return Kind::Number;
        fail();
    }
}

void JsonCursor::readNull()
{
    skipSpace();
    expectWord("null");
}

bool JsonCursor::readBoolean()
{
    skipSpace();
    const bool value = peek() == 't';
    expectWord(value ? "true" : "false");
    return value;
}

std::int32_t JsonCursor::readInt32()
{
    skipSpace();
    const std::string_view token = number();
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
        fail();
    return value;
}

std::string JsonCursor::readString()
{
    skipSpace();
    std::string value;
    string(&value);
    return value;
}

void JsonCursor::skipValue()
{
    switch (next()) {
    case Kind::Null: return readNull();
    case Kind::Boolean: readBoolean(); return;
    case Kind::Number: number(); return;
    case Kind::String: return string(nullptr);
    case Kind::Array:
        enterArray();
        while (nextElement())
            skipValue();
        return;
    case Kind::Object:
        enterObject();
        for (std::string key; nextMember(key);)
            skipValue();
        return;
    }
}

void JsonCursor::enterObject()
{
    enter('{');
}

bool JsonCursor::nextMember(std::string& key)
{
    if (!nextItem('}'))
        return false;
    skipSpace();
    key.clear();
    string(&key);
    skipSpace();
    expect(':');
    return true;
}

void JsonCursor::enterArray()
{
    enter('[');
}

bool JsonCursor::nextElement()
{
    return nextItem(']');
}

void JsonCursor::finish()
{
    skipSpace();
    if (!atEnd() || !hasItems.empty())
        fail();
}

void JsonCursor::skipSpace()
{
    while (!atEnd()) {
        const char c = peek();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++position;
        } else if (text.substr(position, 2) == "//") {
            const std::size_t end = text.find('\n', position);
            position = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.substr(position, 2) == "/*") {
            const std::size_t end = text.find("*/", position + 2);
            if (end == std::string_view::npos)
                fail();
            position = end + 2;
        } else {
            return;
        }
    }
}

void JsonCursor::expect(char c)
{
    // Never '\0', which `peek` gives at the end.
    if (peek() != c)
        fail();
    ++position;
}

void JsonCursor::expectWord(std::string_view word)
{
    if (text.substr(position, word.size()) != word)
        fail();
    position += word.size();
}

void JsonCursor::enter(char opening)
{
    skipSpace();
    expect(opening);
    if (hasItems.size() >= maxDepth)
        fail();
    hasItems.push_back(false);
}

bool JsonCursor::nextItem(char closing)
{
    if (hasItems.empty())
        fail();
    skipSpace();
    if (peek() == closing) {
        ++position;
        hasItems.pop_back();
        return false;
    }
    // A comma must stand between two items, and a closing bracket can't start one: no trailing comma.
    if (hasItems.back())
        expect(',');
    hasItems.back() = true;
    return true;
}

void JsonCursor::string(std::string* target)
{
    expect('"');
    while (true) {
        if (atEnd())
            fail();
        const char c = text[position++];
        if (c == '"')
            return;
        if (c != '\\') {
            if (target)
                *target += c;
            continue;
        }

        if (atEnd())
            fail();
        char32_t decoded = 0;
        switch (text[position++]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u':
            decoded = hexUnit();
            if (isHighSurrogate(decoded) && text.substr(position, 2) == "\\u") {
                const std::size_t afterHigh = position;
                position += 2;
                const char32_t low = hexUnit();
                if (isLowSurrogate(low))
                    decoded = 0x10000 + ((decoded - 0xD800) << 10) + (low - 0xDC00);
                else
                    position = afterHigh;
            }
            break;
        default: fail();
        }
        if (target)
            appendUtf8(*target, decoded);
    }
}

char32_t JsonCursor::hexUnit()
{
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (atEnd())
            fail();
        const char c = text[position++];
        unit <<= 4;
        if (isDigit(c))
            unit |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<char32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<char32_t>(c - 'A' + 10);
        else
            fail();
    }
    return unit;
}

std::string_view JsonCursor::number()
{
    const std::size_t begin = position;
    const auto digits = [&] {
        const std::size_t first = position;
        while (!atEnd() && isDigit(peek()))
            ++position;
        if (position == first)
            fail();
    };

    if (peek() == '-')
        ++position;
    if (peek() == '0')
        ++position;
    else
        digits();
    if (peek() == '.') {
        ++position;
        digits();
    }
    if ((peek() == 'e' || peek() == 'E')) {
        ++position;
        if ((peek() == '+' || peek() == '-'))
            ++position;
        digits();
    }
    return text.substr(begin, position - begin);
}

} // namespace Halmora::ShellExt
