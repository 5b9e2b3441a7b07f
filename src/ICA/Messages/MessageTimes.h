#pragma once

#include "Util/ASN1/Time.h"

// When a message, or the record of one, counts as valid. Times are seconds since 1970. One that no record
// could hold is never valid: it comes from outside, and storing it would make the profile unwritable.

namespace Halmora::ICA {

inline constexpr std::int64_t messageLifetime = 30 * 24 * 60 * 60;
/// How far the clocks of two users may differ.
inline constexpr std::int64_t messageClockTolerance = 2 * 60 * 60;

constexpr bool isTooEarly(std::int64_t now, std::int64_t notBefore)
{
    return !Util::ASN1::isWritableTime(notBefore) || notBefore > now + messageClockTolerance;
}

constexpr bool isTooLate(std::int64_t now, std::int64_t notAfter)
{
    return !Util::ASN1::isWritableTime(notAfter) || now > notAfter + messageClockTolerance;
}

} // namespace Halmora::ICA
