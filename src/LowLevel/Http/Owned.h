#pragma once

#include <memory>

namespace Halmora::LowLevel::Impl {

template <auto Release>
struct Releaser {
    template <class Object>
    void operator()(Object* object) const
    {
        Release(object);
    }
};

/// Owns an object of a C library, which `Release` frees.
template <class Object, auto Release>
using Owned = std::unique_ptr<Object, Releaser<Release>>;

} // namespace Halmora::LowLevel::Impl
