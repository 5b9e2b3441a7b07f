#include "Util/ScopeGuard.h"

#include "Util/Logging.h"

#include <boost/thread/thread_only.hpp>

namespace Halmora::Util {

ScopeGuard::ScopeGuard(std::function<void()> action, bool active) : active(active), action(std::move(action))
{}

ScopeGuard::~ScopeGuard()
{
    if (!active)
        return;
    // A destructor can't pass an interruption on, so it is left for the next interruption point.
    const boost::this_thread::disable_interruption uninterrupted;
    try {
        action();
    } catch (...) {
        HALMORA_LOG(Error, HALMORA_CURRENT_ERROR());
    }
}

} // namespace Halmora::Util
