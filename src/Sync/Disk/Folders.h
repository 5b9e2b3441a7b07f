#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

/// Folders compared as the system reaches them, by paths that may not exist yet.
namespace Halmora::Simple {

/// With "..", links and the current directory resolved as far as the path exists; the path as it stands when
/// that fails.
std::filesystem::path resolvedPath(const std::wstring& path);

/// True when both name one folder: through "..", links or bind mounts, or as text where neither exists.
bool isSameFolder(const std::wstring& a, const std::wstring& b);

/// True when `path` is `folder` or lies below it, also where either is reached through a bind mount.
bool liesWithin(const std::wstring& folder, const std::wstring& path);

/// True when either lies within the other.
bool overlap(const std::wstring& a, const std::wstring& b);

/// The identities (`EntryStatus::identity`) of the folder and of everything below it, as far as they can be
/// had; none when the folder is missing.
std::set<std::pair<std::uint64_t, std::uint64_t>> identitiesWithin(const std::wstring& folder);

/// The identities of what a mount below `folder` shows of `source`, as the mount table tells it: a mount
/// keeps showing a file or folder after it has been deleted or renamed over, which no look into `source`
/// finds any more.
std::set<std::pair<std::uint64_t, std::uint64_t>> identitiesMountedFrom(const std::wstring& source,
                                                                        const std::wstring& folder);

/// True when something mounted below `folder` reaches `inner` or a part of it.
bool reachesThroughAMount(const std::wstring& folder, const std::wstring& inner);

} // namespace Halmora::Simple
