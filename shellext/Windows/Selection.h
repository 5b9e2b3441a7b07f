#pragma once

#include "Protocol/Unicode.h"

#include <vector>

#include <windows.h>

#include <objidl.h>

namespace Halmora::ShellExt {

/// The paths in the data object's list of dropped files, whole and in order. Empty if it has no such list.
std::vector<WideString> selectedPathsOf(IDataObject& data);

} // namespace Halmora::ShellExt
