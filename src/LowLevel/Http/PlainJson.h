#pragma once

#include <string_view>

namespace Halmora::LowLevel::Impl {

/// Whether the text is one JSON value, in UTF-8, as the JSON standard spells it, and with no string that
/// holds a zero character or half of a surrogate pair: no name or text of the service holds either.
///
/// jsoncpp's strict mode still takes much that isn't JSON: "+5" for 5, "01", "1." and ".5", a comment after a
/// value, a zero byte for the end of the text, control characters inside a string, and escapes that give a
/// string with a zero byte inside or bytes that aren't UTF-8. Every reply passes here before it is parsed.
/// Linear in the text, and it keeps one bit for each open array or object.
bool isPlainJson(std::string_view text);

} // namespace Halmora::LowLevel::Impl
