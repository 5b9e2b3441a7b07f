#include "Explorer.h"
#include "FakeGui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <shlwapi.h>

namespace Halmora::Testing {
namespace {

const std::wstring classes = LR"(Software\Classes\)";
const std::wstring classKey = classes + LR"(CLSID\)" + clsidText;
const std::wstring approvedKey = LR"(Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved)";
const std::wstring handlerLists[] = {classes + LR"(*\ShellEx\ContextMenuHandlers)",
                                     classes + LR"(Directory\ShellEx\ContextMenuHandlers)",
                                     classes + LR"(Directory\Background\ShellEx\ContextMenuHandlers)"};

bool hasKey(const std::wstring& path)
{
    HKEY key = nullptr;
    return RegOpenKeyW(HKEY_CURRENT_USER, path.c_str(), &key) == ERROR_SUCCESS &&
           RegCloseKey(key) == ERROR_SUCCESS;
}

/// Nothing unless the value is a REG_SZ that was stored with its terminating zero.
std::optional<std::wstring> textAt(const std::wstring& key, const std::wstring& name = {})
{
    wchar_t text[1024]{};
    DWORD size = sizeof text;
    DWORD type = REG_NONE;
    SHGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), &type, text, &size);
    if (type != REG_SZ || size != (wcslen(text) + 1) * sizeof(wchar_t))
        return std::nullopt;
    return text;
}

void setText(const std::wstring& key, const std::wstring& name = {})
{
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, L"x", sizeof L"x"),
              ERROR_SUCCESS);
}

/// Windows shows the user's classes to COM along with the machine's. Wine shows only the machine's.
void showClassToWine()
{
    HKEY machineKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, classKey.c_str(), &machineKey), ERROR_SUCCESS);
    EXPECT_EQ(RegCopyTreeW(HKEY_CURRENT_USER, classKey.c_str(), machineKey), ERROR_SUCCESS);
    RegCloseKey(machineKey);
}

TEST(Registration, ReplacesAndRemovesItsOwnKeysAndNoOthers)
{
    const Extension extension;
    SHDeleteKeyW(HKEY_CURRENT_USER, approvedKey.c_str());
    setText(classKey + LR"(\Stale\Deeper)");
    setText(handlerLists[0] + LR"(\KelvaraExt)", L"Stale");
    setText(handlerLists[0] + LR"(\Neighbour)");

    ASSERT_EQ(extension.registerServer(), S_OK);
    EXPECT_EQ(textAt(approvedKey, clsidText), L"KelvaraExt");
    EXPECT_EQ(textAt(classKey), L"KelvaraExt");
    EXPECT_EQ(textAt(classKey + LR"(\InprocServer32)"), extensionPath().wstring());
    EXPECT_EQ(textAt(classKey + LR"(\InprocServer32)", L"ThreadingModel"), L"Apartment");
    for (const std::wstring& list : handlerLists)
        EXPECT_EQ(textAt(list + LR"(\KelvaraExt)"), clsidText) << list;
    EXPECT_FALSE(hasKey(classKey + LR"(\Stale)"));
    EXPECT_EQ(textAt(handlerLists[0] + LR"(\KelvaraExt)", L"Stale"), std::nullopt);

    ASSERT_EQ(extension.unregisterServer(), S_OK);
    EXPECT_TRUE(hasKey(approvedKey));
    EXPECT_EQ(textAt(approvedKey, clsidText), std::nullopt);
    EXPECT_FALSE(hasKey(classKey));
    for (const std::wstring& list : handlerLists) {
        EXPECT_TRUE(hasKey(list)) << list;
        EXPECT_FALSE(hasKey(list + LR"(\KelvaraExt)")) << list;
    }
    EXPECT_EQ(textAt(handlerLists[0] + LR"(\Neighbour)"), L"x");

    EXPECT_EQ(extension.unregisterServer(), S_OK) << "nothing left to remove";
}

TEST(Registration, ReportsARefusedWriteUnlessItIsTheApproval)
{
    static std::wstring refusedName;
    Extension extension;
    extension.redirect(
        "RegSetValueExW", +[](HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
            return name && name == refusedName ? ERROR_ACCESS_DENIED
                                               : RegSetValueExW(key, name, 0, type, data, size);
        });

    refusedName = clsidText;
    EXPECT_EQ(extension.registerServer(), S_OK);
    refusedName = L"ThreadingModel";
    EXPECT_EQ(extension.registerServer(), E_ACCESSDENIED);
    EXPECT_EQ(extension.unregisterServer(), S_OK);
}

TEST(Server, ServesOnlyItsOwnClassAndInterfaces)
{
    const Extension extension;
    void* object = &object;
    EXPECT_EQ(extension.getClassObject(CLSID_ShellLink, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(extension.getClassObject(handlerClsid(), IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(extension.getClassObject(handlerClsid(), IID_IContextMenu, &object), E_NOINTERFACE);
    EXPECT_EQ(extension.factory()->CreateInstance(nullptr, IID_IContextMenu2, &object), E_NOINTERFACE);
    EXPECT_EQ(extension.factory()->CreateInstance(extension.factory().Get(), IID_IContextMenu, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(extension.canUnloadNow(), S_OK);
}

TEST(Server, StaysLoadedWhileInUse)
{
    const Extension extension;
    ComPtr<IUnknown> reference = extension.newHandler();
    EXPECT_EQ(extension.canUnloadNow(), S_FALSE);
    reference = extension.factory();
    EXPECT_EQ(extension.canUnloadNow(), S_FALSE);
    reference.Reset();
    EXPECT_EQ(extension.canUnloadNow(), S_OK);

    extension.factory()->LockServer(TRUE);
    EXPECT_EQ(extension.canUnloadNow(), S_FALSE);
    extension.factory()->LockServer(FALSE);
    EXPECT_EQ(extension.canUnloadNow(), S_OK);
}

TEST(Server, CarriesARightClickFromExplorerToTheGui)
{
    const std::filesystem::path folder = L"C:\\Caskel";
    std::filesystem::create_directories(folder / L"Photos");
    std::ofstream(folder / L"Café.txt") << "menu";
    const std::string fileNames = R"({"fileNames":["C:\\Caskel\\Photos","C:\\Caskel\\Caf\u00e9.txt"]})"
                                  "\n";

    ASSERT_EQ(Extension().registerServer(), S_OK);
    showClassToWine();
    ComPtr<IContextMenu> handler;
    ASSERT_EQ(CoCreateInstance(handlerClsid(), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&handler)), S_OK);
    ASSERT_EQ(initialize(handler, selectFiles(folder, {L"Photos", L"Café.txt"})), S_OK);

    Menu menu;
    AppendMenuW(menu.handle, MF_STRING, 1, L"Open");
    AppendMenuW(menu.handle, MF_STRING, 2, L"Delete");
    FakeGui askedGui(framed(R"({"showMenu": true, "menuItems": [
        {"name": "kelvara", "title": "Kelvara", "showIcon": true, "subMenus": [
            {"name": "sync", "title": "Sync"}, {"name": "share", "title": "Share…", "showIcon": true}]},
        {"name": "about", "title": "About"}]})"));
    EXPECT_EQ(handler->QueryContextMenu(menu.handle, 1, 100, 200, CMF_NORMAL), 4);
    EXPECT_EQ(askedGui.request(), "shellext v1 getFileMenu " + fileNames);
    EXPECT_EQ(menu.describe(), L"Open=1 Kelvara=102*[Sync=100 Share…=101*] About=103 Delete=2");

    FakeGui toldGui;
    EXPECT_EQ(invoke(handler, 1), S_OK);
    EXPECT_EQ(toldGui.request(), "shellext v1 invokeCommand share " + fileNames);

    handler.Reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(GetModuleHandleW(L"KelvaraExt.dll"), nullptr);
    EXPECT_EQ(GetObjectType(menu.bitmapAt(1)), 0u) << "the bitmap goes with the DLL";
    EXPECT_EQ(Extension().unregisterServer(), S_OK);
}

} // namespace
} // namespace Halmora::Testing
