#pragma once

#include "Sync/Disk/EntryStatus.h"
#include "Util/Uri.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Halmora::Simple {

/// Where the engine asks the volume whether it can hold a name.
inline constexpr wchar_t nameProbeFolder[] = L".kelvara/Names";

/// How long a refusal stands while nothing that it met changes. Then the work is tried again, as a plain
/// retry.
inline constexpr std::chrono::minutes refusalLifetime{30};

/// The clock by which refusals age. Tests set their own before they sync.
extern std::function<std::chrono::steady_clock::time_point()> refusalClock;

using DiskLooks = std::vector<std::optional<Strategy::EntryStatus>>;

/// What a refusal met: the object's path, the version that was to be placed, and what the disk showed at the
/// places that matter. A change in any of them is a new attempt.
struct RefusalWitness {
    std::wstring path;
    /// The cloud's version that couldn't be placed; empty for what the disk couldn't give.
    std::wstring etag;
    std::vector<std::wstring> lookedAt;
    /// One for each path looked at; absent where the disk couldn't be looked at.
    DiskLooks looks;
};

/// What the disk, or the volume for a name, has refused since the folder was mounted, by object. A refusal is
/// reported once, and stands for the witness that it met: until that changes, or the refusal has aged, the
/// engine neither does the work again nor makes a push or pull due for it. Any thread may call any member.
class Refusals {
public:
    /// True while the object's refusal is recent and met this path and version, and the disk still shows
    /// what it showed then; otherwise that refusal, if any, is dropped, its hints wait to be retried, and the
    /// work is to be tried. `look` runs only where there is a refusal, under the lock: it must take no other.
    /// With `taken`, a dropped refusal's hints go there instead: the caller does their work now.
    bool stands(const Uri& object, const std::wstring& path, const std::wstring& etag,
                const std::function<DiskLooks(const std::vector<std::wstring>&)>& look,
                std::vector<std::wstring>* taken = nullptr);
    /// Whether a recent refusal stands for this version of the object, whatever the disk shows now.
    bool standsFor(const Uri& object, const std::wstring& etag) const;
    /// Whether a recent refusal of a folder stands that keeps what is below it from being pulled.
    bool blocksBelow(const Uri& folder) const;
    bool empty() const;
    /// True where this is news, to be reported: no refusal of this path and version is recent. `hints` are
    /// the push hints that wait with it.
    bool note(const Uri& object, RefusalWitness witness, std::vector<std::wstring> hints = {},
              bool blocksBelow = false);
    /// Drops the object's refusal, if it was for another version.
    void noteVersion(const Uri& object, const std::wstring& etag);
    void forget(const Uri& object);
    /// The push hints of the refusals that have been dropped, and of those that have aged, which are dropped
    /// now.
    std::vector<std::wstring> takeHintsToRetry();

private:
    struct Refusal {
        RefusalWitness witness;
        std::chrono::steady_clock::time_point since;
        std::vector<std::wstring> hints;
        bool blocksBelow = false;
        /// The disk has changed since, and the work is being tried again.
        bool isStale = false;
    };

    static bool isRecent(const Refusal& refusal);
    /// Under the mutex.
    std::map<Uri, Refusal>::iterator release(std::map<Uri, Refusal>::iterator refusal);

    mutable std::mutex mutex;
    std::map<Uri, Refusal> refusals;
    std::vector<std::wstring> released;
};

} // namespace Halmora::Simple
