#pragma once

#include "Protocol/MenuLayout.h"

#include <vector>

#include <windows.h>

#include <shlobj.h>

namespace Halmora::ShellExt {

inline constexpr CLSID CLSID_KelvaraShlExt{
    0x2A4F020A, 0x2966, 0x4F33, {0xB2, 0x31, 0x06, 0x90, 0x51, 0x6A, 0x26, 0x31}};

/// The object that Explorer makes for each context menu. It knows no menu of its own: it shows what
/// KelvaraGui sends for the selected paths, and reports the choice back.
///
/// Its references own it, and it keeps the DLL loaded. Only the thread that made it may call it.
class CKelvaraShlExt final : public IShellExtInit, public IContextMenu {
public:
    /// Makes a handler and hands out one of its interfaces.
    static HRESULT create(REFIID interfaceId, void** object);

    CKelvaraShlExt(const CKelvaraShlExt&) = delete;
    CKelvaraShlExt& operator=(const CKelvaraShlExt&) = delete;

    STDMETHODIMP QueryInterface(REFIID interfaceId, void** object) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;

    /// Adds the data object's files to the selection. A folder's background comes without one, and is
    /// refused.
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progId) noexcept override;

    /// Always succeeds, with the number of ids taken. Whatever goes wrong, that number is 0.
    STDMETHODIMP QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                  UINT flags) noexcept override;

    /// Takes only offsets from the last menu. Succeeds even if KelvaraGui isn't there to hear of it.
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept override;

    /// The entries have neither help texts nor verbs.
    STDMETHODIMP GetCommandString(UINT_PTR idCmd, UINT type, UINT* reserved, LPSTR name,
                                  UINT size) noexcept override;

private:
    CKelvaraShlExt();
    ~CKelvaraShlExt();

    ULONG referenceCount = 1;
    std::vector<WideString> selectedFiles;
    CommandNames commandNames;
};

} // namespace Halmora::ShellExt
