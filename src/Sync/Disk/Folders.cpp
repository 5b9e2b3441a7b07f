#include "Sync/Disk/Folders.h"

#include "Sync/Disk/LocalFileSystem.h"
#include "Sync/Disk/Posix.h"
#include "Util/HalmoraError.h"
#include "Util/StringHelper.h"

namespace Halmora::Simple {

std::filesystem::path resolvedPath(const std::wstring& path)
{
    std::error_code unreachable;
    const std::filesystem::path given = StringHelper::toUtf8(path);
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(given, unreachable);
    return unreachable ? given : resolved;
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

bool reachesThroughAMount(const std::wstring& folder, const std::wstring& inner)
{
    const std::filesystem::path outer = resolvedPath(folder) / "";
    std::optional<Identities> innerIdentities;
    for (const std::string& point : Posix::mountPoints()) {
        if (!point.starts_with(outer.native()))
            continue;
        const std::wstring mountPoint = StringHelper::toWideLossy(point);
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
