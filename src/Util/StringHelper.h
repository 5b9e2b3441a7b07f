#pragma once

#include <cstdint>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Text and paths. Wide text holds one code point per `wchar_t`; narrow text is UTF-8. Nothing here depends
/// on the global locale, which belongs to the host program.
namespace Halmora::StringHelper {

/// Both throw `HEC_StringConversionError` for what isn't Unicode text: cut or overlong sequences,
/// surrogates, values above U+10FFFF.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view text);

/// For logs and reports: U+FFFD stands in for what the strict forms refuse.
std::wstring toWideLossy(std::string_view utf8);
std::string toUtf8Lossy(std::wstring_view text);

/// The content of an ASN.1 string element is UTF-8, whichever string type its tag names. Both throw as
/// `checkStringTag` does.
std::wstring decodeAsn1Text(std::string_view bytes, std::uint8_t tag);
std::string encodeAsn1Text(std::wstring_view text, std::uint8_t tag);

/// What the value writes to a narrow stream in the classic locale.
template <class Value>
std::string print(const Value& value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

/// Lowers the ASCII capitals, and no others.
std::wstring toLower(std::wstring_view text);
/// White space of any kind: Unicode's White_Space.
bool isWhiteSpace(wchar_t c);
/// Controls and the characters that only format text, which no one sees: Unicode's Cc and Cf.
bool isControlOrFormat(wchar_t c);
/// Without the white space, of any kind, around it.
std::wstring trimmed(std::wstring_view text);
/// The form in which e-mail addresses are compared and stored: lowered, without white space around it.
std::wstring toLowerTrimmed(std::wstring_view text);
/// The address that the user typed, without the white space around it. Nothing for text that no service could
/// deliver to, nor one that could look like another: other than one "@" with something on each side, or
/// with white space, a control or an invisible character inside. The service has the last word on the rest.
std::optional<std::wstring> addressFrom(std::wstring_view text);

/// Random characters from 0-9 and a-v.
std::wstring randomId(int length);
/// Whether the text could have come from `randomId` with that length.
bool isRandomId(std::wstring_view text, int length);

std::wstring substring(std::wstring_view text, std::size_t begin, std::size_t end);

/// Turns every run of slashes and backslashes into one "/".
std::wstring normalizeSlashes(std::wstring_view path);
/// Drops one "/" from each end.
std::wstring trimSlashes(std::wstring_view path);
/// Compares after normalising and trimming; case matters.
bool pathEquals(std::wstring_view a, std::wstring_view b);
/// A path is its own ancestor. The empty path, and "/", is the ancestor of nothing else.
bool isAncestor(std::wstring_view root, std::wstring_view sub);
/// The part of `sub` below `root` with a leading "/"; empty when they are the same path. Throws
/// `HEC_StringHelperRootIsNotAncestorOfSubpath`.
std::wstring relativePath(std::wstring_view root, std::wstring_view sub);
/// Returns what follows the first component: "/dir/sub/file" gives "sub/file", and "dir" as `first`.
std::wstring splitFirst(std::wstring_view path, std::wstring* first = nullptr);

using Paths = std::vector<std::wstring>;
using PathPairs = std::vector<std::pair<std::wstring, std::wstring>>;

/// The rests of the paths whose first component is `name`, in order; nothing for a null list.
std::optional<Paths> selectChildPaths(const Paths* paths, std::wstring_view name);
/// The same on the first text of each pair.
std::optional<PathPairs> selectChildPathPairs(const PathPairs* pairs, std::wstring_view name);

} // namespace Halmora::StringHelper
