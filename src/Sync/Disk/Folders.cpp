#include "Sync/Disk/Folders.h"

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

} // namespace Halmora::Simple
