#pragma once

#include "HighLevel/FileStats.h"
#include "HighLevel/Serializable.h"

namespace Halmora::HighLevel {

/// A file in the cloud: a header with its `FileStats`, then its compressed content. Its name and keys are in
/// its directory, which also builds these objects.
///
/// A download has two steps, so that the header can decide whether the content is needed. What reaches the
/// target, and the header itself, is verified only when `downloadContent` has succeeded.
class HighLevelFile : public Serializable {
public:
    /// A file that this machine has never transferred.
    HighLevelFile(const Uri& own, const Uri& parent, const SerializableMetadata& metadata,
                  std::wstring parentPath, std::shared_ptr<ILocalLog> localLog,
                  std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);
    /// A file as the local log has it.
    HighLevelFile(SerializableMemento memento, FileStats stats, const SerializableMetadata& metadata,
                  std::wstring parentPath, std::shared_ptr<ILocalLog> localLog,
                  std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);

    /// Of the version that was stored, uploaded or announced by a header last.
    const FileStats& getStats() const { return stats; }
    const std::string& getContentHash() const { return stats.digest; }
    /// Null for a file of which this machine has had no version.
    const FileStats* getSyncedStats() const { return memento.hasVersion() ? &stats : nullptr; }
    /// The ETag that goes with the downloaded header.
    const std::wstring& getFileEtag() const { return fileEtag; }

    /// Saves the local state after a success. Content that turns out not to have the size and digest of
    /// `contentStats` was edited meanwhile: nothing is stored, and the upload counts as stopped
    /// (`HEC_PumpAllStoppedError`). `caption` and `uriText` are for the progress reports.
    bool upload(std::unique_ptr<CryptoPP::Source> content, unsigned keyVersion, const FileStats& contentStats,
                const ICanSyncProvider& canSync, const std::wstring& caption, const std::wstring& uriText);

    /// After `Downloaded` the transfer stays open, and keeps the target, until one of the next two calls. No
    /// more content reaches the target than the header's size: beyond it the download fails with
    /// `HEC_BerDecodeError`.
    DownloadResult downloadHeader(const ICanSyncProvider& canSync,
                                  std::unique_ptr<BufferedTransformation> target);
    /// Ends the target's message and takes the new ETag after a success, but saves nothing: the content isn't
    /// in its place yet.
    DownloadResult downloadContent(const ICanSyncProvider& canSync, std::uint64_t totalBytes,
                                   const std::wstring& caption, const std::wstring& uriText);
    void discardPendingContent();

    /// What the local log keeps in place of the header's time: the one by which the local file is recognised.
    void setLocalTime(std::int64_t time) { localTime = time; }
    void saveLocalState() const;
    /// Forgets the local state also when the file was gone already.
    HalmoraErrorCode deleteInCloud() override;

private:
    DownloadResult fileResultWithoutContent() const;

    FileStats stats;
    std::optional<std::int64_t> localTime;
    std::wstring fileEtag;
    std::unique_ptr<CryptoPP::Source> pendingSource;
};

} // namespace Halmora::HighLevel
