#pragma once

#include "Protocol/Unicode.h"

#include <string>
#include <vector>

namespace Halmora::ShellExt {

/// {"fileNames":[...]} and a line feed; for no paths, null and a line feed.
///
/// Throws std::invalid_argument for a path that has no UTF-8 form, as do the requests below. What is left of
/// such a path after the conversion may well name another file, or the folder around it.
std::string buildFileNamesJson(const std::vector<WideString>& paths);

/// The payload that asks KelvaraGui which entries to show for the paths.
std::string getFileMenuRequest(const std::vector<WideString>& paths);

/// The payload that tells KelvaraGui which entry was chosen for the paths.
std::string invokeCommandRequest(const WideString& name, const std::vector<WideString>& paths);

} // namespace Halmora::ShellExt
