#pragma once

#include <new>

#include <windows.h>

namespace Halmora::ShellExt {

/// Runs the body of a COM method. An exception that got past it would take Explorer down.
template <class Body>
HRESULT guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace Halmora::ShellExt
