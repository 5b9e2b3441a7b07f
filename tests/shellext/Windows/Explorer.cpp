#include "Explorer.h"

#include <cstring>
#include <stdexcept>

namespace Halmora::Testing {
namespace {

void check(HRESULT result, const std::string& what)
{
    if (FAILED(result))
        throw std::runtime_error(what + " failed with " + std::to_string(result));
}

template <class T>
T* at(HMODULE module, ULONG_PTR offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

MENUITEMINFOW entryAt(HMENU menu, UINT position)
{
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS;
    GetMenuItemInfoW(menu, position, TRUE, &info);
    return info;
}

std::wstring describeMenu(HMENU menu)
{
    std::wstring text;
    for (int position = 0; position < GetMenuItemCount(menu); ++position) {
        wchar_t title[MAX_PATH]{};
        GetMenuStringW(menu, position, title, MAX_PATH, MF_BYPOSITION);
        const MENUITEMINFOW info = entryAt(menu, position);

        text += (text.empty() ? L"" : L" ") + std::wstring(title) + L"=" + std::to_wstring(info.wID);
        if (info.hbmpUnchecked)
            text += L"*";
        if (info.hSubMenu)
            text += L"[" + describeMenu(info.hSubMenu) + L"]";
    }
    return text;
}

} // namespace

CLSID handlerClsid()
{
    CLSID clsid{};
    check(CLSIDFromString(clsidText.c_str(), &clsid), "CLSIDFromString");
    return clsid;
}

std::filesystem::path extensionPath()
{
    std::wstring program(UNICODE_STRING_MAX_CHARS, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), UNICODE_STRING_MAX_CHARS));
    return std::filesystem::path(program).replace_filename(L"KelvaraExt.dll");
}

Extension::Extension() : module(LoadLibraryW(extensionPath().c_str()))
{
    check(module ? S_OK : HRESULT_FROM_WIN32(GetLastError()), "Loading the DLL");
    check(OleInitialize(nullptr), "OleInitialize");
}

ComPtr<IClassFactory> Extension::factory() const
{
    ComPtr<IClassFactory> factory;
    check(getClassObject(handlerClsid(), IID_PPV_ARGS(&factory)), "DllGetClassObject");
    return factory;
}

ComPtr<IContextMenu> Extension::newHandler() const
{
    ComPtr<IContextMenu> handler;
    check(factory()->CreateInstance(nullptr, IID_PPV_ARGS(&handler)), "CreateInstance");
    return handler;
}

void Extension::replaceImport(std::string_view import, ULONG_PTR standIn)
{
    const auto* headers = at<IMAGE_NT_HEADERS>(module, at<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
    const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;

    for (const auto* library = at<IMAGE_IMPORT_DESCRIPTOR>(module, imports); library->Name; ++library) {
        auto* address = at<ULONG_PTR>(module, library->FirstThunk);
        for (const auto* name = at<ULONG_PTR>(module, library->OriginalFirstThunk); *name;
             ++name, ++address) {
            if (import == at<char>(module, *name + offsetof(IMAGE_IMPORT_BY_NAME, Name))) {
                DWORD protection = 0;
                VirtualProtect(address, sizeof *address, PAGE_READWRITE, &protection);
                *address = standIn;
                return;
            }
        }
    }
    throw std::runtime_error("The DLL doesn't import " + std::string(import));
}

ComPtr<IDataObject> selectFiles(const std::filesystem::path& folder, const std::vector<std::wstring>& names)
{
    std::vector<LPITEMIDLIST> items;
    std::vector<LPCITEMIDLIST> children;
    for (const std::wstring& name : names) {
        check(SHParseDisplayName((folder / name).c_str(), nullptr, &items.emplace_back(), 0, nullptr),
              "Finding a file");
        children.push_back(ILFindLastID(items.back()));
    }

    ComPtr<IShellFolder> parent;
    check(SHBindToParent(items.front(), IID_PPV_ARGS(&parent), nullptr), "SHBindToParent");
    ComPtr<IDataObject> selection;
    check(parent->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()), children.data(), IID_IDataObject,
                                nullptr, &selection),
          "GetUIObjectOf");

    for (const LPITEMIDLIST item : items)
        ILFree(item);
    return selection;
}

ComPtr<IDataObject> dropList(const std::vector<std::wstring>& paths)
{
    std::wstring list;
    for (const std::wstring& path : paths)
        list += path + L'\0';
    const std::size_t listSize = (list.size() + 1) * sizeof(wchar_t);

    const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + listSize);
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(header + 1, list.c_str(), listSize);
    GlobalUnlock(memory);

    OpenClipboard(nullptr);
    EmptyClipboard();
    SetClipboardData(CF_HDROP, memory);
    CloseClipboard();

    ComPtr<IDataObject> selection;
    check(OleGetClipboard(&selection), "OleGetClipboard");
    return selection;
}

HRESULT initialize(const ComPtr<IContextMenu>& handler, const ComPtr<IDataObject>& selection)
{
    ComPtr<IShellExtInit> init;
    check(handler.As(&init), "Asking for IShellExtInit");
    return init->Initialize(nullptr, selection.Get(), nullptr);
}

HRESULT invoke(const ComPtr<IContextMenu>& handler, const char* verb)
{
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = verb;
    return handler->InvokeCommand(&info);
}

HRESULT invoke(const ComPtr<IContextMenu>& handler, int offset)
{
    return invoke(handler, MAKEINTRESOURCEA(offset));
}

std::wstring Menu::describe() const
{
    return describeMenu(handle);
}

HBITMAP Menu::bitmapAt(UINT position) const
{
    return entryAt(handle, position).hbmpUnchecked;
}

} // namespace Halmora::Testing
