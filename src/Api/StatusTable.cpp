#include "Api/StatusTable.h"

#include "Util/Logging.h"

namespace Halmora::API {

UserStatus statusFor(HalmoraErrorCode code, StatusTable table)
{
    for (const auto& [listed, status] : table) {
        if (listed == code)
            return status;
    }
    HALMORA_LOG(Error, HALMORA_ERROR_FROM(code));
    return UserStatus::Error;
}

} // namespace Halmora::API
