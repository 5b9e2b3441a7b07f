#pragma once

#include "Util/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace Halmora::Util::ASN1 {

// Times are seconds since 1970-01-01T00:00:00Z. Peers read them into 32 bits, so no others are written.
inline constexpr std::int64_t minWritableTime = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t maxWritableTime = std::numeric_limits<std::int32_t>::max();

constexpr bool isWritableTime(std::int64_t seconds)
{
    return seconds >= minWritableTime && seconds <= maxWritableTime;
}

constexpr std::int64_t nearestWritableTime(std::int64_t seconds)
{
    return std::clamp(seconds, minWritableTime, maxWritableTime);
}

/// This machine's clock. Everything that reads the current time reads it here.
std::int64_t currentTime();

/// While one lives, `currentTime` gives its time in place of the system clock's: a test plays a clock that is
/// ahead, behind, or set back. It starts at the system clock's time, and stands still until it is moved. One
/// at a time; any thread may read it meanwhile.
class ScopedClock {
public:
    ScopedClock();
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

    std::int64_t now() const;
    void set(std::int64_t time);
    /// Back for a negative number.
    void advance(std::int64_t by);
};

/// Writes a UTCTime or a GeneralizedTime. Throws `HEC_ASN1TimeEncodingError` for a time that isn't writable,
/// and for a UTCTime before 2000.
void derEncodeTime(BufferedTransformation& target, bool utc, std::int64_t seconds);

/// A UTCTime's year is one of 2000 to 2099. Throws `BERDecodeErr` for text that is no time.
std::int64_t parseAsn1Time(std::string_view text, bool utc);

/// Reads a UTCTime or a GeneralizedTime.
std::int64_t berDecodeTime(BufferedTransformation& source, bool utc);

} // namespace Halmora::Util::ASN1
