#pragma once

#include <chrono>
#include <cstdint>

namespace Halmora::LowLevel::Impl {

/// The cap on each transfer, in each direction.
inline constexpr std::int64_t maxBytesPerSecond = 512 * 1024;

/// For the end of the process, whose own threads can't be interrupted: from now on every transfer fails
/// within a moment, and none is tried again.
void abortAllRequests();
bool requestsAreAborted();

/// An interruption point. It ends early when the requests are aborted.
void sleepInterruptibly(std::chrono::milliseconds duration);

/// All that holds a call back on purpose. Only tests change it, and only while no call is running.
struct Pacing {
    /// 0 lifts the cap.
    std::int64_t bytesPerSecond = maxBytesPerSecond;
    /// Sits out the back-off between two attempts.
    void (*sleep)(std::chrono::milliseconds) = sleepInterruptibly;
};

extern constinit Pacing pacing;

} // namespace Halmora::LowLevel::Impl
