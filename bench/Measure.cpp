/*
 * Times work by reading a clock before and after it, and keeps the results as pairs of a measured
 * time and its baseline. The callers of `secondsOn` differ in the clock: the process's CPU clock
 * takes in all of its threads, a thread's clock that thread alone, and the monotonic clock the
 * time that passes.
 */
#include "Measure.h"

#include <algorithm>
#include <ctime>
#include <future>
#include <stdexcept>

namespace Halmora::Bench {
namespace {

double secondsOn(clockid_t clock, const Work& work)
{
    const auto now = [clock] {
        timespec time = {};
        ::clock_gettime(clock, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    };
    const double start = now();
    work();
    return now() - start;
}

} // namespace

double cpuSeconds(const Work& work)
{
    return secondsOn(CLOCK_PROCESS_CPUTIME_ID, work);
}

double wallSeconds(const Work& work)
{
    return secondsOn(CLOCK_MONOTONIC, work);
}

void Comparison::keepBest(const Comparison& run)
{
    // A zero counts as no run yet. After that each side keeps its own minimum: 3 and 2 followed by
    // 4 and 1 leave 3 and 1.
    measured = measured == 0 ? run.measured : std::min(measured, run.measured);
    baseline = baseline == 0 ? run.baseline : std::min(baseline, run.baseline);
}

Comparison cpuSecondsSideBySide(const Work& measured, const Work& baseline)
{
    auto other = std::async(std::launch::async, secondsOn, CLOCK_THREAD_CPUTIME_ID, baseline);
    // Braces evaluate from left to right, so this thread does its work while the other one runs,
    // and `get` waits afterwards. Work that either side hands to further threads isn't counted.
    return {secondsOn(CLOCK_THREAD_CPUTIME_ID, measured), other.get()};
}

void require(bool condition, const std::string& expectation)
{
    if (!condition)
        throw std::runtime_error("Expected that " + expectation);
}

} // namespace Halmora::Bench
