#include "Windows/Module.h"

#include "Windows/Resources/Ids.h"

#include <atomic>

namespace Halmora::ShellExt {
namespace {

std::atomic<long> lockCount = 0;

HBITMAP loadBitmap(WORD id, int size)
{
    return static_cast<HBITMAP>(
        LoadImageW(moduleInstance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, size, size, LR_LOADTRANSPARENT));
}

/// Before Vista a menu has room only for a bitmap the size of a check mark.
HBITMAP loadMenuBitmap()
{
    constexpr BYTE vistaMajorVersion = 6;
    constexpr int iconSize = 16;
    constexpr int checkMarkSize = 13;

    return LOBYTE(GetVersion()) >= vistaMajorVersion ? loadBitmap(IDB_MENU_16, iconSize)
                                                     : loadBitmap(IDB_MENU_13, checkMarkSize);
}

} // namespace

HINSTANCE moduleInstance = nullptr;
HBITMAP menuBitmap = nullptr;

void attachModule(HINSTANCE instance)
{
    moduleInstance = instance;
    DisableThreadLibraryCalls(instance);
    menuBitmap = loadMenuBitmap();
}

void detachModule()
{
    if (menuBitmap)
        DeleteObject(menuBitmap);
    menuBitmap = nullptr;
}

void lockModule()
{
    ++lockCount;
}

void unlockModule()
{
    --lockCount;
}

bool isModuleLocked()
{
    return lockCount != 0;
}

} // namespace Halmora::ShellExt
