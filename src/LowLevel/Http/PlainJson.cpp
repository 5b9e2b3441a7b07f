/*
 * Checks that a text is exactly one JSON value with at most white space around it, and builds
 * nothing from it. The scanner moves a single position forward through the text, and its helpers
 * step over what they recognize. The first broken rule ends the whole check, so the helpers
 * needn't undo their steps; only take is tried on a guess, and it leaves the position alone when
 * the character doesn't match.
 */
#include "LowLevel/Http/PlainJson.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Halmora::LowLevel::Impl {

namespace {

constexpr char32_t firstHighSurrogate = 0xD800;
constexpr char32_t firstLowSurrogate = 0xDC00;
constexpr char32_t lastSurrogate = 0xDFFF;
constexpr char32_t lastCodePoint = 0x10FFFF;

class Scanner {
public:
    explicit Scanner(std::string_view text) : text(text) {}

    /// Without recursion, so that no depth of nesting takes more than a bit.
    bool isOneValue()
    {
        // True where a value has to follow, false behind a container that has just ended. In
        // "[1,[]]" the outer bracket is pushed, 1 is read and the comma makes a value due again;
        // the empty inner array is never pushed, so the last bracket pops the outer one and the
        // text has to end.
        bool valueDue = true;
        while (true) {
            skipSpace();
            if (valueDue) {
                switch (peek()) {
                case '{':
                case '[':
                    if (!opening())
                        return false;
                    valueDue = !closed;
                    continue;
                default:
                    if (!scalar())
                        return false;
                }
            }
            skipSpace();
            if (open.empty())
                return atEnd();
            if (take(open.back() ? '}' : ']')) {
                open.pop_back();
                valueDue = false;
                continue;
            }
            // After a comma an object needs its next key and an array its next value, so "[1,]"
            // and a trailing comma in an object both fail.
            if (!take(',') || (open.back() && !key()))
                return false;
            valueDue = true;
        }
    }

private:
    /// True for an object, false for an array.
    std::vector<bool> open;
    std::string_view text;
    std::size_t at = 0;
    /// The array or object that was just opened was empty.
    bool closed = false;

    bool atEnd() const { return at == text.size(); }
    // The zero at the end stands for no character. A real zero byte looks the same, but neither
    // can begin a value or count as a digit, so both fail where one is needed.
    char peek() const { return atEnd() ? '\0' : text[at]; }
    bool take(char c)
    {
        if (atEnd() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    void skipSpace()
    {
        while (!atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    /// "[" or "{", and up to its first value, or its end when it is empty.
    bool opening()
    {
        // Reads without a check of the end, because the caller has already seen the bracket
        // through peek.
        const bool isObject = text[at++] == '{';
        skipSpace();
        closed = take(isObject ? '}' : ']');
        if (closed)
            return true;
        open.push_back(isObject);
        return !isObject || key();
    }

    /// A member's name and its colon.
    bool key()
    {
        skipSpace();
        if (!string())
            return false;
        skipSpace();
        return take(':');
    }

    bool scalar()
    {
        switch (peek()) {
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }

    bool word(std::string_view spelling)
    {
        // At the end of the text substr gives an empty view, which matches no spelling; it would
        // throw only for a position beyond the end, which is never reached.
        if (text.substr(at, spelling.size()) != spelling)
            return false;
        at += spelling.size();
        return true;
    }

    bool digits()
    {
        const std::size_t first = at;
        while (peek() >= '0' && peek() <= '9')
            ++at;
        return at > first;
    }

    bool number()
    {
        take('-');
        // A leading zero stands alone: of "01" only the 0 is taken, and the 1 then fails in
        // isOneValue, which expects a comma, a closing bracket or the end. A minus sign without a
        // digit fails here.
        if (!take('0') && !(peek() >= '1' && peek() <= '9' && digits()))
            return false;
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            return digits();
        }
        return true;
    }

    std::optional<char32_t> hexQuad()
    {
        if (text.size() - at < 4)
            return std::nullopt;
        char32_t value = 0;
        for (const char c : text.substr(at, 4)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return std::nullopt;
            // Each digit moves the earlier ones up by four bits: "00e9" goes through 0, 0 and 14
            // to 14 * 16 + 9 = 233.
            value = value * 16 + static_cast<char32_t>(digit);
        }
        at += 4;
        return value;
    }

    /// After the backslash.
    bool escape()
    {
        if (atEnd())
            return false;
        switch (text[at++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': break;
        default: return false;
        }
        const std::optional<char32_t> unit = hexQuad();
        // An escaped zero is refused, and so is a low surrogate that no high one precedes.
        if (!unit || *unit == 0 || (*unit >= firstLowSurrogate && *unit <= lastSurrogate))
            return false;
        if (*unit < firstHighSurrogate || *unit > lastSurrogate)
            return true;
        if (!word("\\u"))
            return false;
        const std::optional<char32_t> low = hexQuad();
        return low && *low >= firstLowSurrogate && *low <= lastSurrogate;
    }

    /// One character of UTF-8 that isn't ASCII, in its shortest form.
    bool multiByte()
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || text.size() - at < static_cast<std::size_t>(length))
            return false;
        char32_t code = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Indexed by the length in bytes, which is 2 to 4 here; the first two entries only fill up
        // the table. The bytes C0 AF give 0x2F, which is below 0x80 and so refused as too long a
        // form.
        constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length] || code > lastCodePoint ||
            (code >= firstHighSurrogate && code <= lastSurrogate))
            return false;
        at += length;
        return true;
    }

    bool string()
    {
        if (!take('"'))
            return false;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            // Control characters, a line break among them, may stand in a string only as escapes.
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!multiByte())
                    return false;
            } else if (++at; c == '\\' && !escape()) {
                return false;
            }
        }
        return false;
    }
};

} // namespace

bool isPlainJson(std::string_view text)
{
    return Scanner(text).isOneValue();
}

} // namespace Halmora::LowLevel::Impl
