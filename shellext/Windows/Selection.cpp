#include "Windows/Selection.h"

#include <memory>
#include <string>

#include <ole2.h>
#include <shellapi.h>

namespace Halmora::ShellExt {
namespace {

/// In place of an index, this asks DragQueryFileW for the number of files.
constexpr UINT countOfFiles = 0xFFFFFFFF;

struct ReleaseMedium {
    void operator()(STGMEDIUM* medium) const { ReleaseStgMedium(medium); }
};

struct UnlockMemory {
    void operator()(HGLOBAL memory) const { GlobalUnlock(memory); }
};

std::vector<WideString> pathsOf(HDROP drop)
{
    std::vector<WideString> paths;
    const UINT count = DragQueryFileW(drop, countOfFiles, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
        const UINT length = DragQueryFileW(drop, index, nullptr, 0);
        std::wstring path(length, L'\0');
        if (DragQueryFileW(drop, index, path.data(), length + 1) != 0)
            paths.emplace_back(path.begin(), path.end());
    }
    return paths;
}

} // namespace

std::vector<WideString> selectedPathsOf(IDataObject& data)
{
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data.GetData(&format, &medium)))
        return {};
    const std::unique_ptr<STGMEDIUM, ReleaseMedium> release(&medium);

    if (!GlobalLock(medium.hGlobal))
        return {};
    const std::unique_ptr<void, UnlockMemory> unlock(medium.hGlobal);

    return pathsOf(static_cast<HDROP>(medium.hGlobal));
}

} // namespace Halmora::ShellExt
