#pragma once

#include "Api/GlobalUserObjects.h"
#include "Api/halmora.h"
#include "Util/Logging.h"

#include <boost/thread/exceptions.hpp>

#include <type_traits>

// The border between the C records and the core's types.

namespace Halmora::API {

// Arguments are copied. These throw `HEC_NotPermittedOperation` for a null pointer that claims to hold
// something. Text that isn't Unicode throws too: once in a profile, it would make every later save fail.

std::wstring makeWString(kel_wstring text);
std::vector<std::wstring> toWStringVector(kel_wstring_array texts);
SecByteBlock makeBytes(kel_byte_array bytes);
Uri makeUri(kel_wstring text);
FilePermissionPair makePermissionPair(kel_user_permission permission);

// Results are allocated for the caller. When one of these throws, nothing is left allocated.

kel_wstring toC(const std::wstring& text);
kel_wstring_array toC(const std::vector<std::wstring>& texts);
kel_byte_array toC(const SecByteBlock& bytes);
kel_user_array toC(const std::vector<HighLevel::HalmoraUser>& users);
kel_group toC(const Group& group);
kel_group_array toC(const std::vector<Group>& groups);
kel_share_request_array toC(const std::vector<Facade::ShareRequest>& requests);
kel_cloud_array toC(const std::vector<Cloud>& clouds);
kel_perf_stat toC(const LowLevel::LLFSPerfStat& stats);

/// The core's enumerations have the numbers that halmora.h names.
template <class Number>
requires std::is_enum_v<Number> || std::is_same_v<Number, bool> std::int32_t toC(Number number)
{
    return static_cast<std::int32_t>(number);
}

inline GlobalUserObjects& facade()
{
    return GlobalUserObjects::instance();
}

/// The body of an export without a result. No exception passes.
template <class Function>
void perform(const Function& function) noexcept
{
    try {
        function();
    } catch (const boost::thread_interrupted&) {
        CallbackScope::noteInterruption();
    } catch (...) {
        HALMORA_LOG(Error, HALMORA_CURRENT_ERROR());
    }
}

/// The body of an export with a result, which is converted. So is `failureValue` when an argument or the
/// result can't be; without the memory even for that, the record is all zeros.
template <class Function, class Result = std::invoke_result_t<Function>>
auto answer(const Function& function, const Result& failureValue = Result()) noexcept
{
    std::optional<decltype(toC(failureValue))> result;
    perform([&] { result = toC(function()); });
    if (!result)
        perform([&] { result = toC(failureValue); });
    return result.value_or(decltype(toC(failureValue)){});
}

} // namespace Halmora::API
