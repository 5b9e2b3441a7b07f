#pragma once

#include "Facade/RoamingProfile.h"
#include "Util/Threads/SharedOwner.h"

namespace Halmora::Facade {

/// The `SharedOwner` of the live roaming profile: `profileOwner.readLock()->getEmail()`. Notifications that
/// arise under one of its locks are delivered when that lock has been released.
///
/// The locks aren't recursive. Hold none while calling a transaction, the local profile or the service.
class ProfileOwner {
public:
    template <class Lock>
    class Handle {
    public:
        explicit Handle(Lock lock) : lock(std::move(lock)) {}

        auto* operator->() const { return lock.object(); }
        auto& operator*() const { return *lock; }

    private:
        /// Declared first, so that it ends last.
        Util::NotificationHold hold;
        Lock lock;
    };

    explicit ProfileOwner(std::unique_ptr<RoamingProfile> profile) : owner(std::move(profile)) {}

    /// Both throw `HEC_PossibleDeadlockError` when the wait times out.
    [[nodiscard]] Handle<Util::ReadLockStruct<RoamingProfile>> readLock() const
    {
        return Handle(owner.readLock());
    }

    [[nodiscard]] Handle<Util::WriteLockStruct<RoamingProfile>> writeLock() const
    {
        return Handle(owner.writeLock());
    }

private:
    Util::SharedOwner<RoamingProfile> owner;
};

} // namespace Halmora::Facade
