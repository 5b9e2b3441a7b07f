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
    return (resolvedPath(path) / "").native().starts_with((resolvedPath(folder) / "").native());
}

bool overlap(const std::wstring& a, const std::wstring& b)
{
    return liesWithin(a, b) || liesWithin(b, a);
}

} // namespace Halmora::Simple
