#include "Util/StringHelper.h"

#include "Util/ASN1/Strings.h"
#include "Util/Bytes.h"
#include "Util/HalmoraError.h"

#include <algorithm>
#include <iterator>

namespace Halmora::StringHelper {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "Wide text holds one code point per wchar_t.");

constexpr char32_t replacementCharacter = 0xFFFD;

enum class OnInvalid {
    Throw,
    Substitute
};

char32_t invalidCharacter(OnInvalid policy)
{
    if (policy == OnInvalid::Throw)
        throw HALMORA_ERROR(HEC_StringConversionError).addParameter("ExceptionMessage", "bad conversion");
    return replacementCharacter;
}

bool isScalarValue(char32_t c)
{
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

int continuationCount(char32_t c)
{
    return c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
}

/// Takes one sequence from the text, or as much as there is of a broken one.
std::optional<char32_t> takeCodePoint(std::string_view& utf8)
{
    const auto lead = static_cast<std::uint8_t>(utf8.front());
    utf8.remove_prefix(1);
    if (lead < 0x80)
        return lead;
    if (lead < 0xC0 || lead > 0xF7)
        return std::nullopt;

    const int continuations = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = lead & (0x3F >> continuations);
    for (int i = 0; i < continuations; ++i) {
        if (utf8.empty() || (utf8.front() & 0xC0) != 0x80)
            return std::nullopt;
        c = c << 6 | (utf8.front() & 0x3F);
        utf8.remove_prefix(1);
    }
    if (continuationCount(c) != continuations || !isScalarValue(c))
        return std::nullopt;
    return c;
}

void appendCodePoint(std::string& utf8, char32_t c)
{
    constexpr std::uint8_t leadMarks[] = {0x00, 0xC0, 0xE0, 0xF0};
    int continuations = continuationCount(c);
    utf8 += static_cast<char>(leadMarks[continuations] | c >> 6 * continuations);
    while (continuations-- > 0)
        utf8 += static_cast<char>(0x80 | (c >> 6 * continuations & 0x3F));
}

std::wstring decodeUtf8(std::string_view utf8, OnInvalid policy)
{
    std::wstring text;
    text.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::optional<char32_t> c = takeCodePoint(utf8);
        text += static_cast<wchar_t>(c ? *c : invalidCharacter(policy));
    }
    return text;
}

std::string encodeUtf8(std::wstring_view text, OnInvalid policy)
{
    std::string utf8;
    utf8.reserve(text.size());
    for (const wchar_t unit : text) {
        const auto c = static_cast<char32_t>(unit);
        appendCodePoint(utf8, isScalarValue(c) ? c : invalidCharacter(policy));
    }
    return utf8;
}

std::wstring comparableForm(std::wstring_view path)
{
    return trimSlashes(normalizeSlashes(path));
}

constexpr std::wstring_view randomIdAlphabet = L"0123456789abcdefghijklmnopqrstuv";

} // namespace

std::wstring toWide(std::string_view utf8)
{
    return decodeUtf8(utf8, OnInvalid::Throw);
}

std::string toUtf8(std::wstring_view text)
{
    return encodeUtf8(text, OnInvalid::Throw);
}

std::wstring toWideLossy(std::string_view utf8)
{
    return decodeUtf8(utf8, OnInvalid::Substitute);
}

std::string toUtf8Lossy(std::wstring_view text)
{
    return encodeUtf8(text, OnInvalid::Substitute);
}

std::wstring decodeAsn1Text(std::string_view bytes, std::uint8_t tag)
{
    Util::ASN1::checkStringTag(tag);
    return toWide(bytes);
}

std::string encodeAsn1Text(std::wstring_view text, std::uint8_t tag)
{
    Util::ASN1::checkStringTag(tag);
    return toUtf8(text);
}

std::wstring toLower(std::wstring_view text)
{
    std::wstring lowered(text);
    for (wchar_t& c : lowered) {
        if (c >= L'A' && c <= L'Z')
            c += L'a' - L'A';
    }
    return lowered;
}

bool isWhiteSpace(wchar_t c)
{
    return (c >= L'\t' && c <= L'\r') || c == L' ' || c == L'\x85' || c == L'\xA0' || c == L'\x1680' ||
           (c >= L'\x2000' && c <= L'\x200A') || c == L'\x2028' || c == L'\x2029' || c == L'\x202F' ||
           c == L'\x205F' || c == L'\x3000';
}

bool isControlOrFormat(wchar_t c)
{
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Unicode's general categories Cc and Cf.
    static constexpr Range invisible[] = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    const auto code = static_cast<char32_t>(c);
    return std::ranges::any_of(invisible,
                               [code](Range range) { return code >= range.first && code <= range.last; });
}

std::wstring trimmed(std::wstring_view text)
{
    const auto begin = std::ranges::find_if_not(text, isWhiteSpace);
    const auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), isWhiteSpace).base();
    return std::wstring(begin, end);
}

std::optional<std::wstring> addressFrom(std::wstring_view text)
{
    std::wstring address = trimmed(text);
    const auto isInvisible = [](wchar_t c) { return isWhiteSpace(c) || isControlOrFormat(c); };
    const std::size_t at = address.find(L'@');
    const bool couldBeAddress = at != std::wstring::npos && at != 0 && at + 1 != address.size() &&
                                address.find(L'@', at + 1) == std::wstring::npos &&
                                std::ranges::none_of(address, isInvisible);
    if (!couldBeAddress)
        return std::nullopt;
    return address;
}

std::wstring toLowerTrimmed(std::wstring_view text)
{
    return toLower(trimmed(text));
}

std::wstring randomId(int length)
{
    std::wstring id;
    for (const byte random : randomBytes(static_cast<std::size_t>(length)))
        id += randomIdAlphabet[random % randomIdAlphabet.size()];
    return id;
}

bool isRandomId(std::wstring_view text, int length)
{
    return text.size() == static_cast<std::size_t>(length) &&
           text.find_first_not_of(randomIdAlphabet) == std::wstring_view::npos;
}

std::wstring substring(std::wstring_view text, std::size_t begin, std::size_t end)
{
    return std::wstring(text.substr(begin, end - begin));
}

std::wstring normalizeSlashes(std::wstring_view path)
{
    std::wstring normal;
    normal.reserve(path.size());
    for (const wchar_t c : path) {
        if (c != L'/' && c != L'\\')
            normal += c;
        else if (!normal.ends_with(L'/'))
            normal += L'/';
    }
    return normal;
}

std::wstring trimSlashes(std::wstring_view path)
{
    if (path.starts_with(L'/'))
        path.remove_prefix(1);
    if (path.ends_with(L'/'))
        path.remove_suffix(1);
    return std::wstring(path);
}

bool pathEquals(std::wstring_view a, std::wstring_view b)
{
    return comparableForm(a) == comparableForm(b);
}

bool isAncestor(std::wstring_view root, std::wstring_view sub)
{
    return (comparableForm(sub) + L'/').starts_with(comparableForm(root) + L'/');
}

std::wstring relativePath(std::wstring_view root, std::wstring_view sub)
{
    if (!isAncestor(root, sub))
        throw HALMORA_ERROR(HEC_StringHelperRootIsNotAncestorOfSubpath);
    return comparableForm(sub).substr(comparableForm(root).size());
}

std::wstring splitFirst(std::wstring_view path, std::wstring* first)
{
    std::wstring text(path);
    std::ranges::replace(text, L'\\', L'/');
    if (text.starts_with(L'/'))
        text.erase(0, 1);

    const std::size_t slash = text.find(L'/');
    if (first)
        *first = text.substr(0, slash);
    return slash == std::wstring::npos ? std::wstring() : text.substr(slash + 1);
}

std::optional<Paths> selectChildPaths(const Paths* paths, std::wstring_view name)
{
    if (!paths)
        return std::nullopt;
    Paths selected;
    for (std::wstring first; const std::wstring& path : *paths) {
        if (std::wstring rest = splitFirst(path, &first); first == name)
            selected.push_back(std::move(rest));
    }
    return selected;
}

std::optional<PathPairs> selectChildPathPairs(const PathPairs* pairs, std::wstring_view name)
{
    if (!pairs)
        return std::nullopt;
    PathPairs selected;
    for (std::wstring first; const auto& [path, companion] : *pairs) {
        if (std::wstring rest = splitFirst(path, &first); first == name)
            selected.emplace_back(std::move(rest), companion);
    }
    return selected;
}

} // namespace Halmora::StringHelper
