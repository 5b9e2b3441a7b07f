#pragma once

#include <string>
#include <string_view>

namespace Halmora::API {

/// The one way in for an e-mail address that a host gives: without the white space around it, and refused
/// (a `Refusal` of `HEC_LowLevelInvalidEmailAddress`) before anything is stored or sent when it can't be an
/// address or could pass for another (`StringHelper::addressFrom`).
std::wstring acceptedAddress(std::wstring_view given);

} // namespace Halmora::API
