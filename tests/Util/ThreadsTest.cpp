#include "Util/Threads/DelayedFunction.h"
#include "Util/Threads/PriorityThreadPool.h"
#include "Util/Threads/SharedOwner.h"
#include "support/Util/TestSupport.h"

#include <atomic>
#include <latch>
#include <thread>

namespace Halmora::Testing {
namespace {

using namespace std::chrono_literals;
using namespace Util;

void post(IThreadPool& pool, int group, unsigned priority, std::function<void()> work)
{
    struct Job : IWorker {
        Job(int group, std::function<void()> work) : group(group), work(std::move(work)) {}
        void run() override { work(); }
        int getJobGroup() const override { return group; }

        int group;
        std::function<void()> work;
    };
    pool.post(std::make_unique<Job>(group, std::move(work)), priority);
}

void sleepUntilInterrupted()
{
    boost::this_thread::sleep_for(boost::chrono::hours(1));
}

TEST(SharedOwner, AWaitThatCannotEndBecomesAnError)
{
    const SharedOwner<int> owner(std::make_unique<int>(1));
    {
        const auto reader = owner.readLock();
        const auto upgrader = owner.upgradeLock();
        EXPECT_EQ(*owner.readLock(), 1);
        EXPECT_CODE(owner.writeLock(1), HEC_PossibleDeadlockError);
        // A writer that has stopped waiting keeps no one out.
        EXPECT_EQ(*owner.readLock(1), 1);
    }
    const auto writer = owner.writeLock();
    EXPECT_CODE(owner.readLock(1), HEC_PossibleDeadlockError);

    const SharedOwner<int> unguarded(std::make_unique<int>(1), false);
    EXPECT_EQ(*unguarded.writeLock(), *unguarded.writeLock());
    EXPECT_CODE(unguarded.upgradeLock(), HEC_NonLockingUpgradeableLockIsNotSupported);
}

TEST(SharedOwner, AHandleKeepsTheObjectAlive)
{
    const auto handle = SharedOwner(std::make_unique<std::string>(100, 'x')).readLock();
    EXPECT_EQ(*handle, std::string(100, 'x'));
}

TEST(DelayedFunction, CallersShareRunsThatBeginAfterTheirCall)
{
    constexpr int callerCount = 8;
    std::atomic<int> called = 0;
    int runs = 0;
    DelayedFunction<int> function([&] { return ++runs, called.load(); }, 20ms, true, 60s);

    // Whether a burst fits into one delay is up to the scheduler, so try until one has.
    EXPECT_TRUE(eventually([&] {
        runs = 0;
        std::vector<std::jthread> callers;
        for (int i = 0; i < callerCount; ++i) {
            callers.emplace_back([&] {
                const int mine = ++called;
                EXPECT_GE(function(), mine);
            });
        }
        callers.clear();
        return runs == 1;
    }));
}

TEST(DelayedFunction, AnExclusiveRunKeepsOthersOutAndItsErrorKeepsItsClass)
{
    DelayedFunction<int> function([&]() -> int { return function(); }, 0ms, true, 5ms);
    EXPECT_THROW(function(), T_DerivedHalmoraError<HEC_DelayedOperationTimeoutError>);
}

TEST(DelayedFunction, AnInterruptedRunnerLeavesNoRunForOthersToWaitOn)
{
    DelayedFunction<int> function([] { return 7; }, 1ms, true, 60s);
    std::latch interrupted(1);
    boost::thread runner([&] {
        interrupted.wait();
        EXPECT_THROW(function(), boost::thread_interrupted);
    });
    runner.interrupt();
    interrupted.count_down();
    runner.join();
    EXPECT_EQ(function(), 7);
}

TEST(ThreadPool, UrgentJobsStartFirstAndEqualOnesInOrder)
{
    std::latch busy(2), releaseFirst(1), releaseSecond(1);
    std::string order;
    PriorityThreadPool pool;
    const int blockers = pool.createJobGroup();
    const int group = pool.createJobGroup();
    post(pool, blockers, 0, [&] { busy.count_down(), releaseFirst.wait(); });
    post(pool, blockers, 0, [&] { busy.count_down(), releaseSecond.wait(); });
    busy.wait();

    for (const char name : {'a', 'b', 'U', 'c', 'V'})
        post(pool, group, name < 'a' ? 0 : 1, [&order, name] { order += name; });
    releaseFirst.count_down();
    pool.waitJobGroup(group);
    releaseSecond.count_down();

    EXPECT_EQ(order, "UVabc");
    EXPECT_CODE(post(pool, group, 2, [] {}), HEC_ThreadPoolIncorrectPriority);
}

TEST(ThreadPool, AFailedJobIsLoggedAndCountsAsDone)
{
    const LogCapture log;
    PriorityThreadPool pool;
    const int group = pool.createJobGroup();
    post(pool, group, 0, [] { throw HALMORA_ERROR(HEC_CloudBadUri); });
    post(pool, group, 0, [] { throw 1; });
    pool.waitJobGroup(group);

    EXPECT_TRUE(log.contains("\"Critical\""));
    EXPECT_TRUE(log.contains(HEC_CloudBadUri));
    EXPECT_TRUE(log.contains("Description = Unknown exception"));
}

TEST(ThreadPool, StoppingInterruptsWorkersAndReleasesWaiters)
{
    EXPECT_FALSE(PriorityThreadPool().joinAndExit());

    std::latch busy(2);
    PriorityThreadPool pool;
    const int group = pool.createJobGroup();
    for (int i = 0; i < 2; ++i)
        post(pool, group, 0, [&] { busy.count_down(), sleepUntilInterrupted(); });
    post(pool, group, 0, [] { FAIL(); });
    const std::jthread waiter([&] { pool.waitJobGroup(group); });
    busy.wait();

    EXPECT_TRUE(pool.joinAndExit());
    EXPECT_FALSE(pool.joinAndExit());
    post(pool, group, 0, [] { FAIL(); });
}

TEST(ThreadPool, MayBeDestroyedByItsOwnJob)
{
    std::atomic<bool> released = false, destroyed = false;
    auto pool = std::make_shared<PriorityThreadPool>();
    post(*pool, pool->createJobGroup(), 0, [&, last = pool]() mutable {
        EXPECT_TRUE(eventually([&] { return released.load(); }));
        last = nullptr;
        destroyed = true;
    });
    pool = nullptr;
    released = true;
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

TEST(ThreadPool, SurvivesPostingWaitingAndStoppingAtOnce)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> done = 0;
        std::atomic<bool> stopped = false;
        PriorityThreadPool pool;

        const auto client = [&] {
            const int group = pool.createJobGroup();
            while (!stopped) {
                const auto childRan = std::make_shared<std::atomic<bool>>(false);
                post(pool, group, 1, [&, group, childRan] {
                    post(pool, group, 0, [&, childRan] { *childRan = true, ++done; });
                });
                pool.waitJobGroup(group);
                EXPECT_TRUE(*childRan || stopped);
            }
        };
        const auto stopper = [&] {
            while (done < round % 20)
                std::this_thread::yield();
            stopped = true;
            pool.joinAndExit();
        };
        const std::jthread threads[] = {std::jthread(client), std::jthread(client), std::jthread(client),
                                        std::jthread(stopper), std::jthread(stopper)};
    }
}

} // namespace
} // namespace Halmora::Testing
