/*
 * Sleeps in naps of at most 200 ms, so that a sleeper soon notices the process-wide abort flag,
 * which nothing here resets.
 */
#include "LowLevel/Http/Pacing.h"

#include <boost/thread/thread_only.hpp>

#include <atomic>

namespace Halmora::LowLevel::Impl {

namespace {
std::atomic<bool> aborted = false;
constexpr boost::chrono::milliseconds longestNap(200);
} // namespace

constinit Pacing pacing;

void abortAllRequests()
{
    aborted = true;
}

bool requestsAreAborted()
{
    return aborted;
}

void sleepInterruptibly(std::chrono::milliseconds duration)
{
    using Clock = boost::chrono::steady_clock;
    // A zero or negative duration is over at once, and no nap is taken.
    const Clock::time_point end = Clock::now() + boost::chrono::milliseconds(duration.count());
    while (!aborted && Clock::now() < end)
        boost::this_thread::sleep_until(std::min(end, Clock::now() + longestNap));
}

} // namespace Halmora::LowLevel::Impl
