/*
 * Compares a path on the disk with a stored or announced version. All answers rest on the one look
 * taken by the constructor; kind and size are tested first, so that digest reads the content only
 * when they agree.
 */
#include "Sync/Engine/LocalFile.h"

#include "Util/ASN1/Time.h"

namespace Halmora::Simple {
namespace {

using HighLevel::FileStats;
using Strategy::EntryKind;

/// The coarsest volumes keep a file's time in steps of two seconds.
constexpr std::int64_t settlingSeconds = 2;
constexpr std::int64_t unsettledTime = ASN1::minWritableTime;

} // namespace

bool looksUnchanged(const Strategy::EntryStatus& status, const FileStats& stored)
{
    return status.kind == EntryKind::File && status.size == stored.size &&
           status.lastWriteTime == stored.time && stored.time != unsettledTime;
}

// The clock is read before the look, by order of declaration. Read afterwards, it could make a
// fresh write seem settled.
LocalFile::LocalFile(const Strategy::IFileSystem& fileSystem, std::wstring relPath)
    : fileSystem(fileSystem),
      path(std::move(relPath)),
      lookedAt(ASN1::currentTime()),
      look(fileSystem.getStatus(path))
{}

LocalStatus LocalFile::localFileStatus(const FileStats* stored)
{
    if (look.kind == EntryKind::Missing)
        return LocalStatus::Absent;
    const bool same = stored && isFile() && look.size == stored->size && digest() == stored->digest;
    return same ? LocalStatus::Same : LocalStatus::Different;
}

LocalStatus LocalFile::compareLocalWithCloud(const HighLevel::HighLevelFile& file)
{
    return localFileStatus(&file.getStats());
}

FileStats LocalFile::computeStats()
{
    return {ASN1::nearestWritableTime(look.lastWriteTime), static_cast<std::uint32_t>(look.size), digest()};
}

std::int64_t LocalFile::timeToRecord() const
{
    // For a look at second 100, a write at 97 is settled; one at 98 isn't, as another save might
    // leave the same time.
    const bool settled = look.lastWriteTime < lookedAt - settlingSeconds;
    return settled && ASN1::isWritableTime(look.lastWriteTime) ? look.lastWriteTime : unsettledTime;
}

const std::string& LocalFile::digest()
{
    if (!contentDigest)
        contentDigest = fileSystem.computeFileHash(path);
    return *contentDigest;
}

} // namespace Halmora::Simple
