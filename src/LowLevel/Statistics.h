#pragma once

#include <cstdint>

namespace Halmora::LowLevel {

/// What a store has done within one counting period.
struct LLFSPerfStat {
    /// Clears the counters and starts a period now.
    void reset();

    std::int64_t uploadsCompleted = 0;
    std::int64_t bytesUploaded = 0;
    /// Uploads refused for their ETag before, and after, their input had ended.
    std::int64_t etagConflictsEarly = 0;
    std::int64_t etagConflictsAtEnd = 0;
    std::int64_t bytesLostToEtagConflicts = 0;
    std::int64_t downloadsStarted = 0;
    std::int64_t bytesDownloaded = 0;
    std::int64_t newFiles = 0;
    std::int64_t sharesCreated = 0;
    /// These two count attempts, not calls.
    std::int64_t networkErrors = 0;
    std::int64_t serviceUnavailable = 0;
    /// Seconds since 1970. The end is 0 while the period lasts.
    std::int64_t periodStart = 0;
    std::int64_t periodEnd = 0;
    std::int64_t changeQueries = 0;
    std::int64_t reserved = 0;
    std::int64_t requests = 0;
};

/// How much of its quota an account uses.
struct LLFSUsageStat {
    static constexpr std::int64_t ticksPerSecond = 10'000'000;
    static constexpr std::int64_t freshSeconds = 600;

    /// The system clock, in ticks since 1970.
    static std::int64_t currentTicks();

    /// Whether the values are recent enough to spare the service a request.
    bool isFreshAt(std::int64_t ticks) const { return ticks <= updated + freshSeconds * ticksPerSecond; }

    /// Stores the values as those of now.
    void update(std::int64_t actualBytes, std::int64_t maxBytes, std::int64_t actualShares,
                std::int64_t maxShares);

    /// 100 for a quota of 0.
    float usedPercent() const;

    std::int64_t actualBytes = 0;
    std::int64_t maxBytes = 0;
    /// When the service gave these values, in ticks; 0 for never.
    std::int64_t updated = 0;
    std::int64_t actualShares = 0;
    std::int64_t maxShares = 0;
};

} // namespace Halmora::LowLevel
