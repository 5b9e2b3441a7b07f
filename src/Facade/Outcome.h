#pragma once

#include "Util/HalmoraError.h"

#include <boost/thread/exceptions.hpp>

namespace Halmora::Facade {

/// The code that a step returns, or what it throws, as an error: for one item of a list that must not stop
/// the others. After a success the error's code is `HEC_NoError`.
template <class Step>
HalmoraError outcomeOf(Step step)
{
    try {
        return HALMORA_ERROR_FROM(step());
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        return HALMORA_CURRENT_ERROR();
    }
}

} // namespace Halmora::Facade
