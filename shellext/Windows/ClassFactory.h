#pragma once

#include <windows.h>

#include <unknwn.h>

namespace Halmora::ShellExt {

/// The one class object, which makes CKelvaraShlExt objects. Any thread may call it. It lives as long as the
/// DLL, and each reference to it keeps the DLL loaded.
IClassFactory& classFactory();

} // namespace Halmora::ShellExt
