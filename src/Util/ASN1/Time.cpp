/*
 * Converts between seconds since 1970 and the two ASN.1 time types, and supplies the current time.
 * `utc` selects UTCTime with a two-digit year, otherwise GeneralizedTime with four. While a
 * `ScopedClock` exists, `currentTime` returns its played value, shared by all threads, instead of
 * the system's.
 */
#include "Util/ASN1/Time.h"

#include "Util/HalmoraError.h"

#include <cryptopp/asn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace Halmora::Util::ASN1 {
namespace {

namespace chrono = std::chrono;

// Two-digit years count from here, so "24" is 2024 and "99" is 2099.
constexpr int utcTimeCentury = 2000;

// The played time lives here, not in the clock object, so that a thread that reads the time while a test's
// clock goes away reads no freed memory.
std::atomic<bool> isClockPlayed = false;
std::atomic<std::int64_t> playedSeconds = 0;

std::int64_t systemTime()
{
    return chrono::floor<chrono::seconds>(chrono::system_clock::now()).time_since_epoch().count();
}

byte tagOf(bool utc)
{
    return utc ? CryptoPP::UTC_TIME : CryptoPP::GENERALIZED_TIME;
}

// Removes the digits it reads from the front of `text`, so successive calls walk through the
// fields. Signs and spaces are refused.
int takeDigits(std::string_view& text, std::size_t count)
{
    if (text.size() < count)
        throw CryptoPP::BERDecodeErr();
    int value = 0;
    for (const char c : text.substr(0, count)) {
        if (c < '0' || c > '9')
            throw CryptoPP::BERDecodeErr();
        value = value * 10 + (c - '0');
    }
    text.remove_prefix(count);
    return value;
}

} // namespace

std::int64_t currentTime()
{
    return isClockPlayed ? playedSeconds.load() : systemTime();
}

ScopedClock::ScopedClock()
{
    bool played = false;
    // Claims the single slot atomically. A second clock throws here, and as its destructor then
    // doesn't run, the first stays in force.
    if (!isClockPlayed.compare_exchange_strong(played, true))
        throw std::logic_error("Only one clock can be played at a time.");
    // The clock starts at the present and stands still until `set` or `advance`.
    playedSeconds = systemTime();
}

ScopedClock::~ScopedClock()
{
    isClockPlayed = false;
}

std::int64_t ScopedClock::now() const
{
    return playedSeconds;
}

void ScopedClock::set(std::int64_t time)
{
    playedSeconds = time;
}

void ScopedClock::advance(std::int64_t by)
{
    playedSeconds += by;
}

void derEncodeTime(BufferedTransformation& target, bool utc, std::int64_t seconds)
{
    if (!isWritableTime(seconds))
        throw HALMORA_ERROR(HEC_ASN1TimeEncodingError);

    const chrono::sys_seconds time{chrono::seconds(seconds)};
    // Rounding down keeps the time of day positive before 1970 as well: -1 becomes 1969-12-31 and
    // 23:59:59.
    const chrono::sys_days midnight = chrono::floor<chrono::days>(time);
    const chrono::year_month_day date(midnight);
    const chrono::hh_mm_ss clock(time - midnight);
    const int year = int(date.year()) - (utc ? utcTimeCentury : 0);
    // With `utc`, a year before 2000 has no representation here.
    if (year < 0)
        throw HALMORA_ERROR(HEC_ASN1TimeEncodingError);

    char text[80];
    // 1709210096 gives "240229123456Z" as UTCTime and "20240229123456.000Z" as GeneralizedTime.
    std::snprintf(text, sizeof text, "%02d%02u%02u%02d%02d%02d%s", year, unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()), utc ? "Z" : ".000Z");
    CryptoPP::DEREncodeTextString(target, std::string(text), tagOf(utc));
}

std::int64_t parseAsn1Time(std::string_view text, bool utc)
{
    // Each call shortens `text`, so the fields have to be taken in this order.
    const chrono::year year(utc ? utcTimeCentury + takeDigits(text, 2) : takeDigits(text, 4));
    const chrono::month month(takeDigits(text, 2));
    const chrono::day day(takeDigits(text, 2));
    const chrono::hours hours(takeDigits(text, 2));
    const chrono::minutes minutes(takeDigits(text, 2));
    const chrono::seconds seconds(takeDigits(text, 2));

    const chrono::year_month_day date = year / month / day;
    // We always write the fraction; certificate authorities never do.
    const bool endsWell = text == "Z" || (!utc && text == ".000Z");
    // Validated before the conversion below: 30 February, hour 24 and a leap second written as 60
    // are all refused.
    if (!endsWell || !date.ok() || hours.count() > 23 || minutes.count() > 59 || seconds.count() > 59)
        throw CryptoPP::BERDecodeErr();
    return (chrono::sys_days(date) + hours + minutes + seconds).time_since_epoch().count();
}

std::int64_t berDecodeTime(BufferedTransformation& source, bool utc)
{
    SecByteBlock text;
    // The tag must be the one that `utc` selects; the other time type is a decoding error.
    CryptoPP::BERDecodeTextString(source, text, tagOf(utc));
    return parseAsn1Time(asText(text), utc);
}

} // namespace Halmora::Util::ASN1
