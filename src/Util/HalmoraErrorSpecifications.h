#pragma once

#include "Util/HalmoraErrorCodes.h"

#include <string>

namespace Halmora {
inline namespace HException {

/// "error (code 214, name HEC_PossibleDeadlockError): Possible deadlock!", or "error (code 276)" for a code
/// that has no entry in the table.
std::string errorDescription(HalmoraErrorCode code);

/// The enumerator's name; the description for a code that has no entry in the table.
std::string errorName(HalmoraErrorCode code);

} // namespace HException
} // namespace Halmora
