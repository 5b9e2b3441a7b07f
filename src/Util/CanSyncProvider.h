#pragma once

#include <atomic>

namespace Halmora::Strategy {

/// Asked before a job and between the steps of a transfer, from any thread.
class ICanSyncProvider {
public:
    virtual ~ICanSyncProvider() = default;

    /// False once syncing has to stop.
    virtual bool canSync() const = 0;
};

} // namespace Halmora::Strategy

namespace Halmora::HighLevel {

/// Answers with a flag that its owner writes directly, from any thread.
class SettableCanSyncProvider : public Strategy::ICanSyncProvider {
public:
    explicit SettableCanSyncProvider(bool canSync = true) : canSyncFlag(canSync) {}
    SettableCanSyncProvider(const SettableCanSyncProvider& other) : canSyncFlag(other.canSync()) {}

    SettableCanSyncProvider& operator=(const SettableCanSyncProvider& other)
    {
        canSyncFlag = other.canSync();
        return *this;
    }

    bool canSync() const override { return canSyncFlag; }

    std::atomic<bool> canSyncFlag;
};

} // namespace Halmora::HighLevel

namespace Halmora {
using HighLevel::SettableCanSyncProvider;
using Strategy::ICanSyncProvider;
} // namespace Halmora
