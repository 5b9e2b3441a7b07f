#include "Windows/KelvaraShlExt.h"

#include "Windows/Guard.h"
#include "Windows/Module.h"
#include "Windows/Selection.h"
#include "Windows/ShellPipeClient.h"

#include <iterator>
#include <utility>

namespace Halmora::ShellExt {
namespace {

static_assert(sizeof(WideString::value_type) == sizeof(wchar_t));

void insertEntries(HMENU menu, UINT position, UINT firstId, const std::vector<MenuEntry>& entries) noexcept
{
    for (const MenuEntry& entry : entries) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STRING;
        info.wID = firstId + entry.offset;
        // Only read, since the mask doesn't ask for the text back.
        info.dwTypeData = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(entry.title.data()));
        if (!entry.subMenu.empty()) {
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = CreatePopupMenu();
            insertEntries(info.hSubMenu, 0, firstId, entry.subMenu);
        }

        if (InsertMenuItemW(menu, position, TRUE, &info)) {
            if (entry.hasBitmap && menuBitmap)
                SetMenuItemBitmaps(menu, position, MF_BYPOSITION, menuBitmap, nullptr);
            ++position;
        } else if (info.hSubMenu) {
            // Only a popup that was inserted is destroyed along with the menu.
            DestroyMenu(info.hSubMenu);
        }
    }
}

} // namespace

CKelvaraShlExt::CKelvaraShlExt()
{
    lockModule();
}

CKelvaraShlExt::~CKelvaraShlExt()
{
    unlockModule();
}

HRESULT CKelvaraShlExt::create(REFIID interfaceId, void** object)
{
    auto* handler = new CKelvaraShlExt;
    const HRESULT result = handler->QueryInterface(interfaceId, object);
    handler->Release();
    return result;
}

STDMETHODIMP CKelvaraShlExt::QueryInterface(REFIID interfaceId, void** object) noexcept
{
    if (!object)
        return E_POINTER;

    if (interfaceId == IID_IUnknown || interfaceId == IID_IShellExtInit) {
        *object = static_cast<IShellExtInit*>(this);
    } else if (interfaceId == IID_IContextMenu) {
        *object = static_cast<IContextMenu*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CKelvaraShlExt::AddRef() noexcept
{
    return ++referenceCount;
}

STDMETHODIMP_(ULONG) CKelvaraShlExt::Release() noexcept
{
    const ULONG remaining = --referenceCount;
    if (remaining == 0)
        delete this;
    return remaining;
}

STDMETHODIMP CKelvaraShlExt::Initialize(PCIDLIST_ABSOLUTE /*folder*/, IDataObject* data,
                                        HKEY /*progId*/) noexcept
{
    if (!data)
        return E_INVALIDARG;

    return guarded([&] {
        std::vector<WideString> paths = selectedPathsOf(*data);
        if (paths.empty())
            return E_INVALIDARG;

        selectedFiles.insert(selectedFiles.end(), std::move_iterator(paths.begin()),
                             std::move_iterator(paths.end()));
        return S_OK;
    });
}

STDMETHODIMP CKelvaraShlExt::QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                              UINT flags) noexcept
{
    if (flags & CMF_DEFAULTONLY)
        return S_OK;

    commandNames.clear();
    guarded([&] {
        const MenuReply reply = getFileMenu(selectedFiles, menuCapacity(idCmdFirst, idCmdLast));
        MenuLayout layout = layOutMenu(reply.menuItems, idCmdFirst, idCmdLast);
        insertEntries(menu, indexMenu, idCmdFirst, layout.entries);
        commandNames = std::move(layout.commandNames);
        return S_OK;
    });
    return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, commandNames.size());
}

STDMETHODIMP CKelvaraShlExt::InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept
{
    if (!info || !IS_INTRESOURCE(info->lpVerb))
        return E_INVALIDARG;

    const WORD offset = LOWORD(info->lpVerb);
    if (offset >= commandNames.size())
        return E_INVALIDARG;

    return guarded([&] {
        invokeCommand(commandNames[offset], selectedFiles);
        return S_OK;
    });
}

STDMETHODIMP CKelvaraShlExt::GetCommandString(UINT_PTR /*idCmd*/, UINT /*type*/, UINT* /*reserved*/,
                                              LPSTR /*name*/, UINT /*size*/) noexcept
{
    return E_INVALIDARG;
}

} // namespace Halmora::ShellExt
