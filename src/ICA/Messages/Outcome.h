#pragma once

#include "Util/HalmoraError.h"

#include <exception>

namespace Halmora::ICA {

/// Runs a step that reports by throwing, and returns its code. A failure that has none of its own gets
/// `unknownFailure`.
template <class Step>
HalmoraErrorCode outcomeOf(HalmoraErrorCode unknownFailure, Step&& step)
{
    try {
        step();
        return HEC_NoError;
    } catch (const HalmoraError& error) {
        return error.code == HEC_UnknownError ? unknownFailure : error.code;
    } catch (const std::exception&) {
        return unknownFailure;
    }
}

} // namespace Halmora::ICA
