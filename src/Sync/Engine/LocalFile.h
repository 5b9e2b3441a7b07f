#pragma once

#include "HighLevel/HighLevelFile.h"
#include "Sync/Disk/IFileSystem.h"

#include <functional>

namespace Halmora::Simple {

enum class LocalStatus {
    Absent = 0,
    /// Also what is no file, and a file of which nothing is known.
    Different = 1,
    Same = 2
};

/// Whether size and time vouch for the content. Enough to spare a push the reading of a file; never enough to
/// replace or remove one.
bool looksUnchanged(const Strategy::EntryStatus& status, const HighLevel::FileStats& stored);

/// What `compare` gives, or `Different` where the disk refuses to give the content.
LocalStatus readableStatus(const std::function<LocalStatus()>& compare);

/// One look at a path of the mounted folder. The content is read when a comparison first needs it, and never
/// twice. Throws `HEC_LFSFileAccessError` where it can't tell.
class LocalFile {
public:
    LocalFile(const Strategy::IFileSystem& fileSystem, std::wstring path);

    const Strategy::EntryStatus& status() const { return look; }
    bool isFile() const { return look.kind == Strategy::EntryKind::File; }

    /// Compares the content with the version that was synced last, if there is one.
    LocalStatus localFileStatus(const HighLevel::FileStats* stored);
    /// Compares the content with the version that the file's header announces.
    LocalStatus compareLocalWithCloud(const HighLevel::HighLevelFile& file);

    /// For the header of an upload. The size must fit.
    HighLevel::FileStats computeStats();
    /// The time that the local log keeps with this content. A file can be saved again without its time
    /// changing while that is recent, so it then gets one by which it never `looksUnchanged`.
    std::int64_t timeToRecord() const;

private:
    const std::string& digest();

    const Strategy::IFileSystem& fileSystem;
    const std::wstring path;
    const std::int64_t lookedAt;
    const Strategy::EntryStatus look;
    std::optional<std::string> contentDigest;
};

} // namespace Halmora::Simple
