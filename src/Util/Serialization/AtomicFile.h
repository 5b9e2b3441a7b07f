#pragma once

#include "Util/Bytes.h"

#include <filesystem>

namespace Halmora::Util {

/// Creates or replaces a file, readable by its owner only, in a directory that exists. After a crash the
/// path holds the old content or the new, whole. Throws `std::filesystem::filesystem_error`; the old file is
/// then as it was, and nothing is left beside it.
void writeFileAtomically(const std::filesystem::path& path, ByteView content);

} // namespace Halmora::Util
