#pragma once

#include "Util/NotCopyable.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace Halmora::Util {

/// A reader/writer lock under which a waiting writer keeps new readers out: it gets in as soon as the readers
/// that held the lock when it came have left, however many more keep asking. Boost's and the standard
/// library's locks let such readers overtake it for minutes.
///
/// Besides readers and writers there is at most one upgrader, who reads beside the readers and keeps writers
/// and other upgraders out. Waits are interruption points of Boost threads. Nothing is recursive: a thread
/// that reads and asks to read again waits behind a writer that came meanwhile, which waits for it.
///
/// Works with the lock types of the standard library and of Boost, the timed ones of Boost included.
class WriterFirstMutex : NotCopyable {
public:
    WriterFirstMutex() = default;

    void lock();
    bool try_lock();
    template <class Clock, class Duration>
    bool try_lock_until(const boost::chrono::time_point<Clock, Duration>& deadline);
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    template <class Clock, class Duration>
    bool try_lock_shared_until(const boost::chrono::time_point<Clock, Duration>& deadline);
    void unlock_shared();

    void lock_upgrade();
    void unlock_upgrade();

private:
    using Guard = boost::unique_lock<boost::mutex>;

    bool canWrite() const { return !writing && !upgrading && readers == 0; }
    bool canRead() const { return !writing && waitingWriters == 0; }
    /// Makes the caller a writer once it may write; a writer that stops waiting lets the readers in again.
    template <class Wait>
    bool waitToWrite(Guard& guard, const Wait& wait);

    boost::mutex mutex;
    boost::condition_variable changed;
    int readers = 0;
    int waitingWriters = 0;
    bool writing = false;
    bool upgrading = false;
};

template <class Wait>
bool WriterFirstMutex::waitToWrite(Guard& guard, const Wait& wait)
{
    ++waitingWriters;
    bool admitted = false;
    try {
        admitted = wait(guard);
    } catch (...) {
        // An interruption.
        if (--waitingWriters == 0)
            changed.notify_all();
        throw;
    }
    if (--waitingWriters == 0 && !admitted)
        changed.notify_all();
    writing = admitted;
    return admitted;
}

template <class Clock, class Duration>
bool WriterFirstMutex::try_lock_until(const boost::chrono::time_point<Clock, Duration>& deadline)
{
    Guard guard(mutex);
    return waitToWrite(guard, [&](Guard& held) {
        return changed.wait_until(held, deadline, [this] { return canWrite(); });
    });
}

template <class Clock, class Duration>
bool WriterFirstMutex::try_lock_shared_until(const boost::chrono::time_point<Clock, Duration>& deadline)
{
    Guard guard(mutex);
    if (!changed.wait_until(guard, deadline, [this] { return canRead(); }))
        return false;
    ++readers;
    return true;
}

} // namespace Halmora::Util
