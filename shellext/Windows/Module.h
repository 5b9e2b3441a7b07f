#pragma once

#include <windows.h>

namespace Halmora::ShellExt {

/// The DLL itself, and the bitmap that marks its menu entries (null if it couldn't be loaded). Both change
/// only while the loader attaches or detaches the DLL, so any thread may read them.
extern HINSTANCE moduleInstance;
extern HBITMAP menuBitmap;

void attachModule(HINSTANCE instance);
void detachModule();

/// Counts the reasons why the DLL must stay loaded. Any thread may call these.
void lockModule();
void unlockModule();
bool isModuleLocked();

} // namespace Halmora::ShellExt
