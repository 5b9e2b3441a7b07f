#pragma once

#include <functional>
#include <string>

namespace Halmora::Bench {

using Work = std::function<void()>;

/// Of all threads, in the program and in the kernel.
double cpuSeconds(const Work& work);
double wallSeconds(const Work& work);

struct Comparison {
    /// Keeps the better of each: whatever else the machine does can only add to a time.
    void keepBest(const Comparison& run);

    double measured = 0;
    double baseline = 0;
};

/// The CPU seconds of two pieces of work that each keep to one thread. They run at the same time, so a busy
/// machine slows both alike.
Comparison cpuSecondsSideBySide(const Work& measured, const Work& baseline);

/// Throws unless the work has had the effect that makes its time worth reporting.
void require(bool condition, const std::string& expectation);

} // namespace Halmora::Bench
