#pragma once

#include <filesystem>
#include <string>

/// Folders compared as the system reaches them, by paths that may not exist yet.
namespace Halmora::Simple {

/// With "..", links and the current directory resolved as far as the path exists; the path as it stands when
/// that fails.
std::filesystem::path resolvedPath(const std::wstring& path);

/// True when `path` is `folder` or lies below it, also where either is reached through a bind mount.
bool liesWithin(const std::wstring& folder, const std::wstring& path);

/// True when either lies within the other.
bool overlap(const std::wstring& a, const std::wstring& b);

} // namespace Halmora::Simple
