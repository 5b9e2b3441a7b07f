#pragma once

#include <string>
#include <string_view>

namespace Halmora::ShellExt {

/// Text as Windows holds it: UTF-16 units, not necessarily well formed. It isn't std::wstring because that
/// has wider units on the other systems where this code is tested.
using WideString = std::u16string;

/// Converts up to the first sequence that isn't valid UTF-8, and drops the rest.
WideString utf8ToWide(std::string_view text);

/// Converts up to the first unpaired surrogate, and drops the rest.
std::string wideToUtf8(std::u16string_view text);

/// Whether wideToUtf8 converts all of the text.
bool isWellFormed(std::u16string_view text);

} // namespace Halmora::ShellExt
