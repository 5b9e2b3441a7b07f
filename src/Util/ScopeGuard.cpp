#include "Util/ScopeGuard.h"

#include "Util/Logging.h"

namespace Halmora::Util {

ScopeGuard::ScopeGuard(std::function<void()> action, bool active) : active(active), action(std::move(action))
{}

ScopeGuard::~ScopeGuard()
{
    if (!active)
        return;
    try {
        action();
    } catch (...) {
        HALMORA_LOG(Error, HALMORA_CURRENT_ERROR());
    }
}

} // namespace Halmora::Util
