#include "Windows/Registration.h"

#include "Windows/KelvaraShlExt.h"
#include "Windows/Module.h"

#include <iterator>
#include <string>
#include <vector>

#include <shlwapi.h>

namespace Halmora::ShellExt {
namespace {

constexpr wchar_t extensionName[] = L"KelvaraExt";
constexpr wchar_t classesKey[] = LR"(Software\Classes\)";
constexpr wchar_t approvedKey[] = LR"(Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved)";
constexpr const wchar_t* defaultValue = nullptr;

/// A text value below HKEY_CURRENT_USER.
struct Value {
    std::wstring key;
    const wchar_t* name;
    std::wstring data;
};

std::wstring clsidText()
{
    wchar_t text[std::size("{00000000-0000-0000-0000-000000000000}")]{};
    StringFromGUID2(CLSID_KelvaraShlExt, text, static_cast<int>(std::size(text)));
    return text;
}

std::wstring classKey()
{
    return std::wstring(classesKey) + LR"(CLSID\)" + clsidText();
}

std::vector<std::wstring> handlerKeys()
{
    std::vector<std::wstring> keys;
    for (const std::wstring target : {L"*", L"Directory", LR"(Directory\Background)"})
        keys.push_back(classesKey + target + LR"(\ShellEx\ContextMenuHandlers\)" + extensionName);
    return keys;
}

/// The class comes first, so that no handler ever names a class that isn't there.
std::vector<Value> classValues(const std::wstring& modulePath)
{
    const std::wstring serverKey = classKey() + LR"(\InprocServer32)";
    std::vector<Value> values{{classKey(), defaultValue, extensionName},
                              {serverKey, defaultValue, modulePath},
                              {serverKey, L"ThreadingModel", L"Apartment"}};
    for (const std::wstring& key : handlerKeys())
        values.push_back({key, defaultValue, clsidText()});
    return values;
}

HRESULT getModulePath(std::wstring& path)
{
    path.resize(UNICODE_STRING_MAX_CHARS + 1);
    const DWORD length = GetModuleFileNameW(moduleInstance, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
        return HRESULT_FROM_WIN32(GetLastError());
    path.resize(length);
    return S_OK;
}

/// Creates the value's key, and those above it, where they are missing.
HRESULT write(const Value& value)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, value.key.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const auto size = static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data.c_str()),
                                size);
        RegCloseKey(key);
    }
    return HRESULT_FROM_WIN32(status);
}

/// Deletes the keys that are ours alone, with all below them, and reports the first that wouldn't go.
HRESULT deleteOwnKeys()
{
    std::vector<std::wstring> keys = handlerKeys();
    keys.push_back(classKey());

    HRESULT result = S_OK;
    for (const std::wstring& key : keys) {
        const LSTATUS status = SHDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        if (status != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
            result = HRESULT_FROM_WIN32(status);
    }
    return result;
}

bool isNtFamily()
{
    constexpr DWORD notNtFlag = 0x80000000;
    return (GetVersion() & notNtFlag) == 0;
}

/// Approval matters only where a policy demands it, so neither this nor its withdrawal can fail the call.
void approve()
{
    if (isNtFamily())
        write({approvedKey, clsidText().c_str(), extensionName});
}

void withdrawApproval()
{
    if (isNtFamily())
        SHDeleteValueW(HKEY_CURRENT_USER, approvedKey, clsidText().c_str());
}

} // namespace

HRESULT registerServer()
{
    approve();

    std::wstring modulePath;
    if (const HRESULT result = getModulePath(modulePath); FAILED(result))
        return result;
    if (const HRESULT result = deleteOwnKeys(); FAILED(result))
        return result;

    for (const Value& value : classValues(modulePath)) {
        if (const HRESULT result = write(value); FAILED(result))
            return result;
    }
    return S_OK;
}

HRESULT unregisterServer()
{
    withdrawApproval();
    return deleteOwnKeys();
}

} // namespace Halmora::ShellExt
