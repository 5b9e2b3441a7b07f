#pragma once

namespace Halmora::Util {

/// The base of objects with an identity, which are shared through pointers only.
class NotCopyable {
public:
    NotCopyable(const NotCopyable&) = delete;
    NotCopyable& operator=(const NotCopyable&) = delete;

protected:
    NotCopyable() = default;
    ~NotCopyable() = default;
};

} // namespace Halmora::Util
