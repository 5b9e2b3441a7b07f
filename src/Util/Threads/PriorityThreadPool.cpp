#include "Util/Threads/PriorityThreadPool.h"

#include "Util/Logging.h"

#include <boost/thread/thread_only.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace Halmora::Util {
namespace {

using Job = std::unique_ptr<IWorker>;
using Queues = std::array<std::deque<Job>, PriorityThreadPool::priorityCount>;

void runLogged(IWorker& job)
{
    HALMORA_LOG_SCOPE();
    try {
        job.run();
    } catch (const boost::thread_interrupted&) {
        // The pool is stopping, which the worker is about to notice.
    } catch (...) {
        HALMORA_LOG(Critical, HALMORA_CURRENT_ERROR());
    }
}

} // namespace

/// One mutex guards all of it, and is never held while a job is run or destroyed.
struct PriorityThreadPool::State : std::enable_shared_from_this<State> {
    void spawnWorker()
    {
        if (stopping || freeSlots.empty())
            return;
        const int slot = freeSlots.back();
        // The slot's last worker freed it as its final use of the mutex, so this wait is short.
        if (threads[slot].joinable()) {
            const boost::this_thread::disable_interruption uninterrupted;
            threads[slot].join();
        }
        threads[slot] = boost::thread([self = shared_from_this(), slot] { self->worker(slot); });
        freeSlots.pop_back();
    }

    /// Finding no job and freeing the slot are one step, so that no job is ever left without a worker.
    Job takeJob(int slot)
    {
        const std::lock_guard lock(mutex);
        for (std::deque<Job>& queue : queues) {
            if (!queue.empty()) {
                Job job = std::move(queue.front());
                queue.pop_front();
                return job;
            }
        }
        freeSlots.push_back(slot);
        return nullptr;
    }

    void worker(int slot)
    {
        while (Job job = takeJob(slot)) {
            const int group = job->getJobGroup();
            runLogged(*job);
            job.reset();

            const std::lock_guard lock(mutex);
            if (--pendingJobs[group] == 0)
                groupDone.notify_all();
        }
    }

    std::mutex mutex;
    std::array<boost::thread, threadCount> threads;
    std::vector<int> freeSlots;
    Queues queues;
    /// For each job group, the jobs that were posted and haven't finished.
    std::vector<int> pendingJobs;
    std::condition_variable groupDone;
    bool stopping = false;
};

PriorityThreadPool::PriorityThreadPool() : state(std::make_shared<State>())
{
    for (int slot = 0; slot < threadCount; ++slot)
        state->freeSlots.push_back(slot);
}

PriorityThreadPool::~PriorityThreadPool()
{
    stopAndWait();
}

void PriorityThreadPool::post(std::unique_ptr<IWorker> job, unsigned priority)
{
    if (!job)
        return;
    const int group = job->getJobGroup();

    const std::lock_guard lock(state->mutex);
    if (state->stopping)
        return;
    if (priority >= priorityCount)
        throw HALMORA_ERROR(HEC_ThreadPoolIncorrectPriority);

    // The worker first: when no thread can be started, nothing has been counted that will never finish.
    state->spawnWorker();
    state->queues[priority].push_back(std::move(job));
    ++state->pendingJobs[group];
}

int PriorityThreadPool::createJobGroup()
{
    const std::lock_guard lock(state->mutex);
    state->pendingJobs.push_back(0);
    return static_cast<int>(state->pendingJobs.size()) - 1;
}

void PriorityThreadPool::waitJobGroup(int group)
{
    std::unique_lock lock(state->mutex);
    state->groupDone.wait(lock, [&] { return state->stopping || state->pendingJobs[group] == 0; });
}

bool PriorityThreadPool::joinAndExit()
{
    // Declared before the lock, so that the jobs are destroyed after its release.
    Queues dropped;
    const std::lock_guard lock(state->mutex);
    if (std::exchange(state->stopping, true))
        return false;

    dropped.swap(state->queues);
    for (boost::thread& thread : state->threads)
        thread.interrupt();
    state->groupDone.notify_all();
    return state->freeSlots.size() < threadCount;
}

void PriorityThreadPool::stopAndWait()
{
    joinAndExit();

    std::array<boost::thread, threadCount> threads;
    {
        const std::lock_guard lock(state->mutex);
        threads.swap(state->threads);
    }
    const boost::this_thread::disable_interruption uninterrupted;
    for (boost::thread& thread : threads) {
        if (thread.get_id() == boost::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
}

} // namespace Halmora::Util
