/*
 * Sorts a directory's hints by the first name in their paths, leaving each hint the rest of its
 * path for the child to sort in turn.
 */
#include "Sync/Engine/Hints.h"

#include <algorithm>
#include <type_traits>

namespace Halmora::Strategy {
namespace {

std::wstring& pathOf(std::wstring& hint)
{
    return hint;
}

std::wstring& pathOf(SyncHint& hint)
{
    return hint.relPath;
}

/// "/a/b/" gives "a" and leaves "/b/".
std::wstring takeFirstName(std::wstring& path)
{
    const std::size_t begin = path.starts_with(L'/') ? 1 : 0;
    const std::size_t end = std::min(path.find(L'/', begin), path.size());
    std::wstring name = path.substr(begin, end - begin);
    path.erase(0, end);
    return name;
}

} // namespace

template <class Hint>
HintsByChild<Hint>::HintsByChild(Hints hints) : everything(!hints)
{
    if (!hints)
        return;
    for (Hint& hint : *hints) {
        // Has to be tested before takeFirstName cuts the path. "/a/b/" reaches b as "/" and
        // selects everything there, while "/a/b" arrives empty and is filed under the empty name.
        if constexpr (std::is_same_v<Hints, PushHints>)
            everything = everything || hint == L"/";
        const std::wstring name = takeFirstName(pathOf(hint));
        byName[name].push_back(std::move(hint));
    }
}

template <class Hint>
typename HintsByChild<Hint>::Hints HintsByChild<Hint>::takeHintsOf(const std::wstring& name)
{
    if (everything)
        return std::nullopt;
    const auto found = byName.find(name);
    // Moves the list out, so a second call for the name gets an empty one, which selects nothing.
    return found == byName.end() ? std::vector<Hint>() : std::move(found->second);
}

template class HintsByChild<std::wstring>;
template class HintsByChild<SyncHint>;

} // namespace Halmora::Strategy
