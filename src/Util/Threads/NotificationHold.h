#pragma once

#include "Util/NotCopyable.h"

#include <functional>
#include <vector>

namespace Halmora::Util {

/// Holds back the calling thread's notifications for its lifetime. Made just before a lock is taken, it lets
/// the listeners run after the lock was released, so that they can look at what has changed.
///
/// Holds nest. When the outermost one ends, it delivers on the same thread and in the order of posting; what
/// a listener throws then is logged.
class NotificationHold : NotCopyable {
public:
    NotificationHold() noexcept;
    ~NotificationHold();

    /// Calls `deliver` when the thread's holds have ended, and at once when it has none. It must not refer to
    /// anything that may be gone by then.
    static void post(std::function<void()> deliver);

private:
    std::vector<std::function<void()>> waiting;
};

} // namespace Halmora::Util
