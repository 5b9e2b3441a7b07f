#pragma once

#include "Util/NotCopyable.h"

#include <memory>

namespace Halmora::Util {

/// A job for the thread pool.
class IWorker : NotCopyable {
public:
    virtual ~IWorker() = default;

    /// Called once, on an interruptible Boost thread. What it throws is logged, and the job counts as done.
    virtual void run() = 0;
    /// The group that the job counts against, from `createJobGroup` of the same pool. It must not change.
    virtual int getJobGroup() const = 0;
};

/// Runs background jobs. Any thread may call any member.
class IThreadPool : NotCopyable {
public:
    virtual ~IThreadPool() = default;

    /// Jobs of priority 0 start before those of priority 1, and within a priority in the order of posting;
    /// any other priority throws `HEC_ThreadPoolIncorrectPriority`. A stopped pool drops the job.
    virtual void post(std::unique_ptr<IWorker> job, unsigned priority) = 0;

    virtual int createJobGroup() = 0;

    /// Returns when every job of the group has run and been destroyed, or when the pool is stopped. In the
    /// second case jobs may still be running, so they must share ownership of whatever they use.
    virtual void waitJobGroup(int group) = 0;

    /// Stops the pool for good: drops the waiting jobs, interrupts the running ones without waiting for them,
    /// and releases every `waitJobGroup`. True when it had to interrupt a worker.
    virtual bool joinAndExit() = 0;

    /// Stops the pool and waits until all its threads, other than the calling one, have ended.
    virtual void stopAndWait() = 0;
};

} // namespace Halmora::Util
