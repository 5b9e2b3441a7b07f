#include "LowLevel/Http/Pacing.h"

#include <boost/thread/thread_only.hpp>

namespace Halmora::LowLevel::Impl {

constinit Pacing pacing;

void sleepInterruptibly(std::chrono::milliseconds duration)
{
    boost::this_thread::sleep_for(boost::chrono::milliseconds(duration.count()));
}

} // namespace Halmora::LowLevel::Impl
