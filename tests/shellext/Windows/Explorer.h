#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <shlobj.h>
#include <wrl/client.h>

/// What a test needs to play Explorer. Whatever fails in here throws.
namespace Halmora::Testing {

using Microsoft::WRL::ComPtr;

/// Spelled out once more, because existing registrations rely on it never changing.
inline const std::wstring clsidText = L"{2A4F020A-2966-4F33-B231-0690516A2631}";
CLSID handlerClsid();

std::filesystem::path extensionPath();

/// The DLL, loaded for the life of this object. The thread enters an apartment, and stays in it.
class Extension {
public:
    Extension();
    Extension(const Extension&) = delete;
    ~Extension() { FreeLibrary(module); }

    HRESULT canUnloadNow() const { return call("DllCanUnloadNow"); }
    HRESULT registerServer() const { return call("DllRegisterServer"); }
    HRESULT unregisterServer() const { return call("DllUnregisterServer"); }
    HRESULT getClassObject(const CLSID& clsid, const IID& interfaceId, void** object) const
    {
        return call("DllGetClassObject", &clsid, &interfaceId, object);
    }

    ComPtr<IClassFactory> factory() const;
    ComPtr<IContextMenu> newHandler() const;

    /// Sends the DLL's calls of a Windows function to a stand-in, for what Wine lets us see in no other way.
    template <class Function>
    void redirect(const char* import, Function* standIn)
    {
        replaceImport(import, reinterpret_cast<ULONG_PTR>(standIn));
    }

private:
    template <class... Arguments>
    HRESULT call(const char* name, Arguments... arguments) const
    {
        const auto function = reinterpret_cast<void*>(GetProcAddress(module, name));
        return reinterpret_cast<HRESULT(WINAPI*)(Arguments...)>(function)(arguments...);
    }

    void replaceImport(std::string_view import, ULONG_PTR standIn);

    HMODULE module;
};

/// The shell's own data object for files that exist in the folder.
ComPtr<IDataObject> selectFiles(const std::filesystem::path& folder, const std::vector<std::wstring>& names);

/// A data object that lists any paths at all. It is the clipboard's, so it holds only until the next call.
ComPtr<IDataObject> dropList(const std::vector<std::wstring>& paths);

HRESULT initialize(const ComPtr<IContextMenu>& handler, const ComPtr<IDataObject>& selection);
HRESULT invoke(const ComPtr<IContextMenu>& handler, const char* verb);
HRESULT invoke(const ComPtr<IContextMenu>& handler, int offset);

/// A popup menu that is destroyed with this object.
struct Menu {
    Menu() = default;
    Menu(const Menu&) = delete;
    ~Menu() { DestroyMenu(handle); }

    /// Each entry as title=id, then * if it has a bitmap, then its submenu in brackets.
    std::wstring describe() const;
    HBITMAP bitmapAt(UINT position) const;

    const HMENU handle = CreatePopupMenu();
};

} // namespace Halmora::Testing
