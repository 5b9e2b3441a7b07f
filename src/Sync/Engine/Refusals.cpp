/*
 * Remembers, for each object, work that was refused, together with what the disk looked like then,
 * so that the same attempt isn't repeated while nothing has changed. An entry lapses with age, or
 * when the path or ETag differs. The paths waiting on it then move to a shared list, which
 * takeHintsToRetry empties. One lock guards both the entries and that list.
 */
#include "Sync/Engine/Refusals.h"

#include <utility>

namespace Halmora::Simple {

// Both the stamp in note and the age check in isRecent read this clock, so a replacement has to
// serve both.
std::function<std::chrono::steady_clock::time_point()> refusalClock = std::chrono::steady_clock::now;

bool Refusals::stands(const Uri& object, const std::wstring& path, const std::wstring& etag,
                      const std::function<DiskLooks(const std::vector<std::wstring>&)>& look,
                      std::vector<std::wstring>* taken)
{
    const std::lock_guard lock(mutex);
    const auto found = refusals.find(object);
    if (found == refusals.end())
        return false;
    Refusal& refusal = found->second;
    // A refusal speaks for one path and one ETag only. With either changed, its hints are freed
    // and the caller may try at once.
    if (!isRecent(refusal) || refusal.witness.path != path || refusal.witness.etag != etag) {
        release(found);
        return false;
    }
    // A stale entry isn't compared with the disk again: it lets each attempt through until note
    // renews it. The look runs under the lock, so other callers wait for it.
    if (!refusal.isStale && look(refusal.witness.lookedAt) == refusal.witness.looks)
        return true;
    // The disk has changed: the work is tried again, and the same refusal then is no news.
    refusal.isStale = true;
    if (taken)
        *taken = std::exchange(refusal.hints, {});
    else
        released.insert(released.end(), std::make_move_iterator(refusal.hints.begin()),
                        std::make_move_iterator(refusal.hints.end()));
    refusal.hints.clear();
    return false;
}

// Unlike stands, this neither looks at the disk nor changes the entry.
bool Refusals::standsFor(const Uri& object, const std::wstring& etag) const
{
    const std::lock_guard lock(mutex);
    const auto found = refusals.find(object);
    return found != refusals.end() && !found->second.isStale && found->second.witness.etag == etag &&
           isRecent(found->second);
}

bool Refusals::blocksBelow(const Uri& folder) const
{
    const std::lock_guard lock(mutex);
    const auto found = refusals.find(folder);
    return found != refusals.end() && found->second.blocksBelow && !found->second.isStale &&
           isRecent(found->second);
}

bool Refusals::empty() const
{
    const std::lock_guard lock(mutex);
    return refusals.empty();
}

bool Refusals::note(const Uri& object, RefusalWitness witness, std::vector<std::wstring> hints,
                    bool blocksBelow)
{
    const std::lock_guard lock(mutex);
    const auto found = refusals.find(object);
    if (found != refusals.end() && isRecent(found->second) && found->second.witness.path == witness.path &&
        found->second.witness.etag == witness.etag) {
        Refusal& refusal = found->second;
        // The time of the first refusal is kept, so repeated refusals don't prolong the entry.
        // False tells the caller that this one is no news.
        refusal.witness = std::move(witness);
        refusal.blocksBelow = blocksBelow;
        refusal.isStale = false;
        refusal.hints.insert(refusal.hints.end(), std::make_move_iterator(hints.begin()),
                             std::make_move_iterator(hints.end()));
        return false;
    }
    // Hints of the entry about to be replaced move on to the new one, or their paths would never
    // be retried.
    if (found != refusals.end())
        hints.insert(hints.end(), found->second.hints.begin(), found->second.hints.end());
    refusals.insert_or_assign(object,
                              Refusal{std::move(witness), refusalClock(), std::move(hints), blocksBelow});
    return true;
}

void Refusals::noteVersion(const Uri& object, const std::wstring& etag)
{
    const std::lock_guard lock(mutex);
    if (const auto found = refusals.find(object);
        found != refusals.end() && found->second.witness.etag != etag)
        release(found);
}

void Refusals::forget(const Uri& object)
{
    const std::lock_guard lock(mutex);
    if (const auto found = refusals.find(object); found != refusals.end())
        release(found);
}

std::vector<std::wstring> Refusals::takeHintsToRetry()
{
    const std::lock_guard lock(mutex);
    for (auto refusal = refusals.begin(); refusal != refusals.end();)
        refusal = isRecent(refusal->second) ? std::next(refusal) : release(refusal);
    return std::exchange(released, {});
}

// The caller must hold the lock. Returns the entry after the erased one, so a loop can go on from
// there.
std::map<Uri, Refusals::Refusal>::iterator Refusals::release(std::map<Uri, Refusal>::iterator refusal)
{
    released.insert(released.end(), std::make_move_iterator(refusal->second.hints.begin()),
                    std::make_move_iterator(refusal->second.hints.end()));
    return refusals.erase(refusal);
}

bool Refusals::isRecent(const Refusal& refusal)
{
    // An entry exactly as old as the lifetime has already lapsed.
    return refusalClock() - refusal.since < refusalLifetime;
}

} // namespace Halmora::Simple
