#include "Util/Threads/NotificationHold.h"

#include "Util/Logging.h"

#include <boost/thread/thread_only.hpp>

namespace Halmora::Util {
namespace {

thread_local NotificationHold* outermostHold = nullptr;

} // namespace

NotificationHold::NotificationHold() noexcept
{
    if (!outermostHold)
        outermostHold = this;
}

NotificationHold::~NotificationHold()
{
    if (outermostHold != this)
        return;
    outermostHold = nullptr;
    if (waiting.empty())
        return;

    // A destructor can't pass an interruption on, so it has to wait for the next interruption point.
    const boost::this_thread::disable_interruption uninterrupted;
    for (const auto& deliver : waiting) {
        try {
            deliver();
        } catch (...) {
            HALMORA_LOG(Error, "A listener failed: ", HALMORA_CURRENT_ERROR());
        }
    }
}

void NotificationHold::post(std::function<void()> deliver)
{
    if (outermostHold)
        outermostHold->waiting.push_back(std::move(deliver));
    else
        deliver();
}

} // namespace Halmora::Util
