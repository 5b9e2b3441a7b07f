#include "Util/HalmoraErrorSpecifications.h"

#include <algorithm>

namespace Halmora {
inline namespace HException {
namespace {

struct ErrorSpec {
    const char* message;
    const char* name;
    int code;
};

// A constant, so that errors can be made at any time, also while the library is loaded or unloaded.
constexpr ErrorSpec errorSpecifications[] = {
#define HALMORA_ERROR_CODE(number, name, message) {message, #name, number},
#include "Util/HalmoraErrorCodes.def"
#undef HALMORA_ERROR_CODE
};

static_assert(std::ranges::is_sorted(errorSpecifications, {}, &ErrorSpec::code));

const ErrorSpec* findEntry(int code)
{
    const ErrorSpec* entry = std::ranges::lower_bound(errorSpecifications, code, {}, &ErrorSpec::code);
    return entry != std::end(errorSpecifications) && entry->code == code ? entry : nullptr;
}

} // namespace

std::string errorDescription(HalmoraErrorCode code)
{
    const std::string opening = "error (code " + std::to_string(code);
    const ErrorSpec* entry = findEntry(code);
    return entry ? opening + ", name " + entry->name + "): " + entry->message : opening + ")";
}

std::string errorName(HalmoraErrorCode code)
{
    const ErrorSpec* entry = findEntry(code);
    return entry ? entry->name : errorDescription(code);
}

} // namespace HException
} // namespace Halmora
