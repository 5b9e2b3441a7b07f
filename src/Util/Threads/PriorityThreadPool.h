#pragma once

#include "Util/Threads/IThreadPool.h"

namespace Halmora::Util {

/// The core's thread pool. Its threads exist only while there is work. The destructor waits for them, and
/// may itself run on one of them.
class PriorityThreadPool final : public IThreadPool {
public:
    static constexpr int threadCount = 2;
    static constexpr unsigned priorityCount = 2;

    PriorityThreadPool();
    ~PriorityThreadPool() override;

    void post(std::unique_ptr<IWorker> job, unsigned priority) override;
    int createJobGroup() override;
    void waitJobGroup(int group) override;
    bool joinAndExit() override;
    void stopAndWait() override;

private:
    /// Shared with the workers, because a job may hold the last reference to its pool.
    struct State;
    std::shared_ptr<State> state;
};

} // namespace Halmora::Util
