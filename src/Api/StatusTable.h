#pragma once

#include "Api/Results.h"
#include "Util/HalmoraErrorCodes.h"

#include <initializer_list>
#include <utility>

namespace Halmora::API {

/// What the results of one step mean for the user.
using StatusTable = std::initializer_list<std::pair<HalmoraErrorCode, UserStatus>>;

/// A code that the table doesn't list is logged, and gives `UserStatus::Error`.
UserStatus statusFor(HalmoraErrorCode code, StatusTable table);

} // namespace Halmora::API
