#pragma once

#include <windows.h>

namespace Halmora::ShellExt {

/// Makes this DLL the current user's context-menu handler for files, folders and folder backgrounds, in place
/// of any earlier registration. Stops at the first key that can't be written.
HRESULT registerServer();

/// Removes as much of the registration as it can. The keys that other programs share stay, and it is no
/// failure if there was nothing to remove.
HRESULT unregisterServer();

} // namespace Halmora::ShellExt
