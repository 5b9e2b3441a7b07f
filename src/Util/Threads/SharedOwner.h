#pragma once

#include "Util/HalmoraError.h"
#include "Util/Threads/WriterFirstMutex.h"

#include <boost/thread/lock_types.hpp>

#include <memory>

namespace Halmora::Util {

/// How long a lock is waited for before that counts as a deadlock.
inline constexpr int lockTimeoutMs = 20'000;

template <class T>
struct SharedOwnerStruct {
    explicit SharedOwnerStruct(std::unique_ptr<T> object) : object(std::move(object)) {}

    const std::unique_ptr<T> object;
    WriterFirstMutex mutex;
};

/// A handle: a lock on a guarded object and the way to it. The object outlives every handle.
template <class T, class Lock>
class LockStructBase {
public:
    using Record = SharedOwnerStruct<std::remove_const_t<T>>;

    LockStructBase(std::shared_ptr<Record> record, Lock lock)
        : record(std::move(record)), lock(std::move(lock))
    {}
    LockStructBase(LockStructBase&&) noexcept = default;

    T* object() const { return record->object.get(); }
    T* operator->() const { return object(); }
    T& operator*() const { return *object(); }

private:
    std::shared_ptr<Record> record;
    Lock lock;
};

template <class T>
using ReadLockStruct = LockStructBase<const T, boost::shared_lock<WriterFirstMutex>>;
template <class T>
using WriteLockStruct = LockStructBase<T, boost::unique_lock<WriterFirstMutex>>;
/// Coexists with read handles only.
template <class T>
using UpgradeStruct = LockStructBase<const T, boost::upgrade_lock<WriterFirstMutex>>;

/// An object that several threads use, reachable only through a lock: `profile.readLock()->getEmail()`.
/// Copies of an owner share the object. The locks aren't recursive; a wait that times out throws
/// `HEC_PossibleDeadlockError`; a waiting writer goes before readers that come after it. The handles of an
/// owner that isn't `locking` lock nothing.
template <class T>
class SharedOwner {
public:
    explicit SharedOwner(std::unique_ptr<T> object, bool locking = true)
        : record(std::make_shared<SharedOwnerStruct<T>>(std::move(object))), locking(locking)
    {}

    [[nodiscard]] ReadLockStruct<T> readLock(int timeoutMs = lockTimeoutMs) const
    {
        return {record, acquire<boost::shared_lock<WriterFirstMutex>>(timeoutMs)};
    }

    [[nodiscard]] WriteLockStruct<T> writeLock(int timeoutMs = lockTimeoutMs) const
    {
        return {record, acquire<boost::unique_lock<WriterFirstMutex>>(timeoutMs)};
    }

    /// Waits as long as it takes.
    [[nodiscard]] UpgradeStruct<T> upgradeLock() const
    {
        if (!locking)
            throw HALMORA_ERROR(HEC_NonLockingUpgradeableLockIsNotSupported);
        return {record, boost::upgrade_lock<WriterFirstMutex>(record->mutex)};
    }

private:
    template <class Lock>
    Lock acquire(int timeoutMs) const
    {
        const auto deadline = boost::chrono::system_clock::now() + boost::chrono::milliseconds(timeoutMs);
        Lock lock(record->mutex, boost::defer_lock);
        if (locking && !lock.try_lock_until(deadline))
            throw HALMORA_ERROR(HEC_PossibleDeadlockError);
        return lock;
    }

    std::shared_ptr<SharedOwnerStruct<T>> record;
    bool locking;
};

} // namespace Halmora::Util
