#pragma once

#include "Util/Event.h"
#include "Util/HalmoraError.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace Halmora::HighLevel {

/// What something is busy with, and the errors that it has met. `State` has an enumerator `Idle`. The record
/// has no lock: it lives in a `SharedOwner`, whose write lock is held while `stateChanged` fires.
template <class State>
class StateRecord {
public:
    StateRecord() = default;
    /// Nothing is connected to a copy.
    StateRecord(const StateRecord& other) : state(other.state), errors(other.errors) {}
    StateRecord& operator=(const StateRecord&) = delete;
    virtual ~StateRecord() = default;

    /// Fires only when the state changes.
    void setState(State newState)
    {
        if (std::exchange(state, newState) != newState)
            stateChanged(*this);
    }

    /// Fires in any case.
    void setIdle()
    {
        state = State::Idle;
        stateChanged(*this);
    }

    void setIdleWithError(const HalmoraError& error)
    {
        addError(error);
        setIdle();
    }

    /// Fires nothing.
    void addError(const HalmoraError& error) { errors.insert_or_assign(keyOf(error), error); }

    State state = State::Idle;
    /// Never cleared.
    std::map<std::int64_t, HalmoraError> errors;
    Util::Event<void(const StateRecord&), StateRecord> stateChanged;

private:
    /// The time in milliseconds. Network errors replace each other, or being offline would fill the map.
    static std::int64_t keyOf(const HalmoraError& error)
    {
        if (error.code == HEC_LowLevelNetworkConnectionError || error.code == HEC_RPNetworkError)
            return error.code;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    }
};

enum class GroupInfoState : std::int32_t {
    Idle = 0,
    Uploading = 1,
    Downloading = 2,
    SettingPermissions = 3
};

class GroupInfoStateRecord final : public StateRecord<GroupInfoState> {};

} // namespace Halmora::HighLevel
