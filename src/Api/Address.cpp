#include "Api/Address.h"

#include "Api/Call.h"
#include "Util/StringHelper.h"

namespace Halmora::API {

std::wstring acceptedAddress(std::wstring_view given)
{
    std::optional<std::wstring> address = StringHelper::addressFrom(given);
    if (!address) {
        throw Refusal{HALMORA_ERROR(HEC_LowLevelInvalidEmailAddress)
                          .addParameter("UserEmail", std::wstring(given))
                          .addParameter("Description",
                                        "Not an address, or one with white space, a control or "
                                        "an invisible character inside")};
    }
    return *std::move(address);
}

} // namespace Halmora::API
