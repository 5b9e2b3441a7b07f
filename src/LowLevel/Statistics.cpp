/*
 * Stamps statistics with the current time and works out how full a quota is.
 */
#include "LowLevel/Statistics.h"

#include "Util/ASN1/Time.h"

#include <chrono>

namespace Halmora::LowLevel {

void LLFSPerfStat::reset()
{
    *this = {.periodStart = Util::ASN1::currentTime()};
}

std::int64_t LLFSUsageStat::currentTicks()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, ticksPerSecond>>;
    return std::chrono::floor<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void LLFSUsageStat::update(std::int64_t actualBytes, std::int64_t maxBytes, std::int64_t actualShares,
                           std::int64_t maxShares)
{
    *this = {actualBytes, maxBytes, currentTicks(), actualShares, maxShares};
}

float LLFSUsageStat::usedPercent() const
{
    const auto asDouble = [](std::int64_t bytes) {
        // The detour through unsigned makes a negative count huge instead of negative: -1 becomes
        // about 1.8e19.
        return static_cast<double>(static_cast<std::uint64_t>(bytes));
    };
    // Multiplied as double, since a large byte count times 100 could overflow 64 bits.
    return maxBytes == 0 ? 100 : static_cast<float>(asDouble(actualBytes) * 100 / asDouble(maxBytes));
}

} // namespace Halmora::LowLevel
