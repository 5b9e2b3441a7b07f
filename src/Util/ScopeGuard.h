#pragma once

#include "Util/NotCopyable.h"

#include <functional>

namespace Halmora::Util {

/// Runs an action on leaving the scope, unless the holder has cleared `active`: the way to roll back
/// half-done work. What the action throws is logged, since another exception may be on its way. The action
/// isn't interrupted: an interruption waits for the next interruption point after it.
class ScopeGuard : NotCopyable {
public:
    explicit ScopeGuard(std::function<void()> action, bool active = true);
    ~ScopeGuard();

    bool active;

private:
    std::function<void()> action;
};

} // namespace Halmora::Util
