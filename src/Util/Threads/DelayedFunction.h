#pragma once

#include "Util/HalmoraError.h"
#include "Util/NotCopyable.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread_only.hpp>

#include <chrono>
#include <functional>
#include <future>

namespace Halmora::Util {

/// Coalesces a burst of calls into one run of an expensive function. The first caller waits for the delay
/// and then runs it on its own thread; whoever calls meanwhile shares the result, or the exception.
///
/// When `exclusive`, runs never overlap, and the function must not call this object. Every wait ends after
/// the time-out, with `HEC_DelayedOperationTimeoutError` or `HEC_PossibleDeadlockError`.
template <class Result>
class DelayedFunction : NotCopyable {
public:
    DelayedFunction(std::function<Result()> function, std::chrono::milliseconds delay, bool exclusive,
                    std::chrono::milliseconds timeout)
        : function(std::move(function)), delay(delay), exclusive(exclusive), timeout(timeout)
    {}

    Result operator()()
    {
        Lock lock = tryLock();
        if (!lock && exclusive)
            throw HALMORA_ERROR(HEC_DelayedOperationTimeoutError);
        if (!lock)
            throw HALMORA_ERROR(HEC_PossibleDeadlockError);

        // A pending run that has an outcome was abandoned by its runner.
        std::promise<Result> outcome;
        const bool isRunner = !pending.valid() || isReady(pending, {});
        if (isRunner)
            pending = outcome.get_future().share();
        const std::shared_future<Result> result = pending;
        lock.unlock();

        if (isRunner)
            run(outcome);
        if (!isReady(result, timeout))
            throw HALMORA_ERROR(HEC_DelayedOperationTimeoutError);
        return result.get();
    }

private:
    using Lock = boost::unique_lock<boost::timed_mutex>;

    static bool isReady(const std::shared_future<Result>& result, std::chrono::milliseconds patience)
    {
        return result.wait_for(patience) == std::future_status::ready;
    }

    Lock tryLock() { return Lock(mutex, boost::chrono::milliseconds(timeout.count())); }

    void run(std::promise<Result>& outcome)
    {
        try {
            if (delay.count() > 0)
                boost::this_thread::sleep_for(boost::chrono::milliseconds(delay.count()));

            Lock lock = tryLock();
            if (!lock)
                throw HALMORA_ERROR(HEC_PossibleDeadlockError);
            pending = {};
            if (!exclusive)
                lock.unlock();
            outcome.set_value(function());
        } catch (const boost::thread_interrupted&) {
            // The interruption is meant for this thread alone.
            outcome.set_exception(std::make_exception_ptr(HALMORA_ERROR(HEC_DelayedOperationTimeoutError)));
            throw;
        } catch (...) {
            outcome.set_exception(std::current_exception());
        }
    }

    const std::function<Result()> function;
    const std::chrono::milliseconds delay;
    const bool exclusive;
    const std::chrono::milliseconds timeout;

    /// Guards `pending`, and is held by an exclusive run.
    boost::timed_mutex mutex;
    /// The run that callers can still join.
    std::shared_future<Result> pending;
};

} // namespace Halmora::Util
