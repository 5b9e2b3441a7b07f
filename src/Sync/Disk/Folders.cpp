#include "Sync/Disk/Folders.h"

#include "Sync/Disk/LocalFileSystem.h"
#include "Sync/Disk/Posix.h"
#include "Util/HalmoraError.h"
#include "Util/StringHelper.h"

#include <algorithm>

namespace Halmora::Simple {

std::filesystem::path resolvedPath(const std::wstring& path)
{
    std::error_code unreachable;
    const std::filesystem::path given = StringHelper::toUtf8(path);
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(given, unreachable);
    return unreachable ? given : resolved;
}

bool isSameFolder(const std::wstring& a, const std::wstring& b)
{
    std::error_code absent;
    return StringHelper::pathEquals(a, b) ||
           std::filesystem::equivalent(resolvedPath(a), resolvedPath(b), absent);
}

bool liesWithin(const std::wstring& folder, const std::wstring& path)
{
    const std::filesystem::path outer = resolvedPath(folder);
    const std::filesystem::path inner = resolvedPath(path);
    if ((inner / "").native().starts_with((outer / "").native()))
        return true;
    // A bind mount gives a folder a second name, which no path resolves to the first.
    for (std::filesystem::path above = inner;; above = above.parent_path()) {
        std::error_code absent;
        if (std::filesystem::equivalent(above, outer, absent))
            return true;
        if (above == above.parent_path())
            return false;
    }
}

bool overlap(const std::wstring& a, const std::wstring& b)
{
    return liesWithin(a, b) || liesWithin(b, a);
}

namespace {

using Identities = std::set<std::pair<std::uint64_t, std::uint64_t>>;

/// A folder that is met twice, through a bind mount of itself, is entered once.
void addIdentities(const LocalFileSystem& folder, const std::wstring& path, Identities& identities)
{
    const auto entries = folder.getChildren(path);
    for (const Strategy::DirectoryEntry& entry :
         entries ? *entries : std::vector<Strategy::DirectoryEntry>()) {
        if (entry.status && identities.insert(entry.status->identity()).second &&
            entry.status->kind == Strategy::EntryKind::Directory)
            addIdentities(folder, path + L'/' + entry.name, identities);
    }
}

} // namespace

Identities identitiesWithin(const std::wstring& path)
{
    Identities identities;
    try {
        const LocalFileSystem folder(path);
        if (const Strategy::EntryStatus top = folder.getStatus(L"");
            top.kind == Strategy::EntryKind::Directory) {
            identities.insert(top.identity());
            addIdentities(folder, L"", identities);
        }
    } catch (const HalmoraError&) {
        // What could be had so far.
    }
    return identities;
}

namespace {

/// By the names alone.
bool isAtOrBelow(std::string_view path, std::string_view folder)
{
    return folder == "/" || path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

/// The folder's place in its file system, as the mount that shows it tells: the last one made at the folder
/// or above it, since that hides what was mounted there before.
std::optional<Posix::Mount> placeInFileSystem(const std::filesystem::path& folder,
                                              const std::vector<Posix::Mount>& table)
{
    const auto shows = [&](const Posix::Mount& mount) { return isAtOrBelow(folder.native(), mount.point); };
    const auto holder = std::ranges::find_if(table.rbegin(), table.rend(), shows);
    if (holder == table.rend())
        return std::nullopt;
    const std::string below = folder.native().substr(holder->point == "/" ? 0 : holder->point.size());
    const std::string root = holder->root == "/" ? below : holder->root + below;
    return Posix::Mount{
        .device = holder->device, .root = root.empty() ? "/" : root, .point = folder.native()};
}

/// The mount points below `folder` that show `source` or a part of it, whatever has become of that since.
std::vector<std::string> mountsFrom(const std::wstring& source, const std::wstring& folder)
{
    const std::vector<Posix::Mount> table = Posix::mountTable();
    const std::optional<Posix::Mount> from = placeInFileSystem(resolvedPath(source), table);
    const std::string outer = (resolvedPath(folder) / "").native();
    std::vector<std::string> points;
    for (const Posix::Mount& mount : from ? table : std::vector<Posix::Mount>()) {
        if (mount.point.starts_with(outer) && mount.device == from->device &&
            isAtOrBelow(mount.root, from->root))
            points.push_back(mount.point);
    }
    return points;
}

} // namespace

Identities identitiesMountedFrom(const std::wstring& source, const std::wstring& folder)
{
    Identities identities;
    for (const std::string& point : mountsFrom(source, folder)) {
        const std::filesystem::path path = point;
        try {
            // A mount point may be a file, which only its directory can tell about.
            if (const auto parent = Posix::Directory::open(path.parent_path().native()))
                if (const Strategy::EntryStatus status = parent->status(path.filename().native());
                    status.kind != Strategy::EntryKind::Missing)
                    identities.insert(status.identity());
        } catch (const HalmoraError&) {
            // What can't be looked at can't be read either.
        }
    }
    return identities;
}

bool reachesThroughAMount(const std::wstring& folder, const std::wstring& inner)
{
    if (!mountsFrom(inner, folder).empty())
        return true;
    const std::filesystem::path outer = resolvedPath(folder) / "";
    std::optional<Identities> innerIdentities;
    for (const Posix::Mount& mount : Posix::mountTable()) {
        if (!mount.point.starts_with(outer.native()))
            continue;
        const std::wstring mountPoint = StringHelper::toWideLossy(mount.point);
        if (liesWithin(mountPoint, inner))
            return true;
        try {
            if (!innerIdentities)
                innerIdentities = identitiesWithin(inner);
            if (innerIdentities->contains(LocalFileSystem(mountPoint).getStatus(L"").identity()))
                return true;
        } catch (const HalmoraError&) {
            // A mount point that can't be looked at reaches nothing that a push could take.
        }
    }
    return false;
}

} // namespace Halmora::Simple
