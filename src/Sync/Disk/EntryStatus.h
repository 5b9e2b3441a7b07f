#pragma once

#include <cstdint>
#include <utility>

namespace Halmora::Strategy {

enum class EntryKind {
    Missing,
    File,
    Directory,
    /// A link, FIFO, socket or device, or a path that leads through one. Never synced, and never a deletion.
    Other
};

/// One look at a path. Two equal looks mean that nothing was written to it, or put in its place, in between.
struct EntryStatus {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t size = 0;
    /// Seconds since 1970.
    std::int64_t lastWriteTime = 0;

    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /// The time of the last change of any kind, which no program can set back.
    std::int64_t changeNanoseconds = 0;

    bool operator==(const EntryStatus&) const = default;
    /// The same for every name by which the entry is reached, links and bind mounts included.
    std::pair<std::uint64_t, std::uint64_t> identity() const { return {device, inode}; }
};

} // namespace Halmora::Strategy
