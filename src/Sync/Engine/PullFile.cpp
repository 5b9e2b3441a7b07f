#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

#include <utility>

// The pull of one file: into the hidden folder first, and to its place only when it is whole and verified.

namespace Halmora::Simple {

using HighLevel::FileStats;

namespace {

constexpr wchar_t downloadCaption[] = L"Downloading file: ";
constexpr int tempNameLength = 30;

bool isDownloadName(const std::wstring& name)
{
    return StringHelper::isRandomId(name, tempNameLength);
}

/// What `getStatus` of the path gives, from the statuses on the way to it: where something other than a
/// folder stands on the way, nothing is at the path, or what leads through a link.
Strategy::EntryStatus statusAtEnd(const std::wstring& path,
                                  const std::vector<Strategy::EntryStatus>& onTheWay)
{
    std::size_t names = 0;
    for (std::size_t at = 0; at < path.size(); ++at)
        if (path[at] != L'/' && (at == 0 || path[at - 1] == L'/'))
            ++names;
    if (onTheWay.empty())
        return {};
    if (onTheWay.size() == names)
        return onTheWay.back();
    const bool isLink = onTheWay.back().kind == Strategy::EntryKind::Other;
    return {.kind = isLink ? Strategy::EntryKind::Other : Strategy::EntryKind::Missing};
}

} // namespace

void SimpleController::removeLeftovers()
{
    if (!isRootStillThere())
        return;
    fileSystem->removeLeftCopies();
    fileSystem->permamentlyRemove(nameProbeFolder);
    const auto entries = fileSystem->getChildren(Strategy::hiddenDirName);
    for (const Strategy::DirectoryEntry& entry :
         entries ? *entries : std::vector<Strategy::DirectoryEntry>()) {
        if (entry.status && entry.status->kind == Strategy::EntryKind::File && isDownloadName(entry.name))
            fileSystem->permamentlyRemove(Strategy::hiddenDirName + (L'/' + entry.name));
    }
}

void SimpleController::pullFile(HighLevelFile& file, const Strategy::SyncHint& hint)
{
    if (isRefused(file, SyncActionType::Download, hint.etag))
        return;
    notifyStart(downloadCaption, file, SyncActionType::Download);
    if (file.getLastKnownEtag() == hint.etag) {
        handledHints.insert(file.getUri());
        return;
    }
    if (!isRootStillThere())
        return;
    // One descent tells both what keeps the file out and what stands in its place.
    const std::wstring path = file.getPath();
    const std::optional<std::vector<Strategy::EntryStatus>> onTheWay = lookOnTheWay(path);
    if (onTheWay && isOffLimits(*onTheWay)) {
        handledHints.insert(file.getUri());
        return;
    }
    if (fetchFile(file, hint.etag, onTheWay ? std::optional(statusAtEnd(path, *onTheWay)) : std::nullopt))
        handledHints.insert(file.getUri());
}

/// True when the folder and the local log are up to date with the cloud's version.
bool SimpleController::fetchFile(HighLevelFile& file, const std::wstring& version,
                                 const std::optional<Strategy::EntryStatus>& seen)
{
    if (const std::optional<Refusal> refusal = refusalOfPlace(file, seen)) {
        refuse(file, *refusal, pullWitness(file, version), SyncActionType::Download);
        return false;
    }
    Fetch fetched = Fetch::Refused;
    try {
        fetched = fetchFileInto(file, *seen);
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>&) {
        // Before any byte was written: the disk refused the download, or to be looked at.
    }
    if (!isRootStillThere())
        return false;
    switch (fetched) {
    case Fetch::Done: return true;
    case Fetch::Failed: return false;
    case Fetch::Refused:
        refuse(file, Refusal::Write, pullWitness(file, version, {Strategy::hiddenDirName}),
               SyncActionType::Download);
        return false;
    case Fetch::Unlisted: refuseUnlistedParent(file, version); return false;
    case Fetch::Kept:
        refuse(file, Refusal::Read, pullWitness(file, version), SyncActionType::Download);
        return false;
    case Fetch::NotPlaced:
        // Placing has reported it.
        pullRefusals.note(file.getUri(), pullWitness(file, version));
        return false;
    }
    return false;
}

SimpleController::Fetch SimpleController::fetchFileInto(HighLevelFile& file,
                                                        const Strategy::EntryStatus& seen)
{
    // The download overwrites the file's own.
    const std::optional<FileStats> synced =
        file.getSyncedStats() ? std::optional(file.getStats()) : std::nullopt;
    const FileStats* stored = synced ? &*synced : nullptr;

    const std::wstring tempPath = Strategy::hiddenDirName + (L'/' + StringHelper::randomId(tempNameLength));
    const Util::ScopeGuard removeTempFile([&] { fileSystem->permamentlyRemove(tempPath); });

    switch (downloadFileToTemp(file, tempPath, seen.kind == Strategy::EntryKind::Missing)) {
    case DownloadResult::Failed:
        // The disk that breaks off midway, full say, refuses it as one that takes no byte would.
        if (file.getCloudError() == HEC_LFSFileAccessError)
            return Fetch::Refused;
        handleErrors(file, SyncActionType::Download);
        return Fetch::Failed;
    case DownloadResult::Unchanged:
    case DownloadResult::NeverExisted: return Fetch::Done;
    case DownloadResult::LocalFileEqual: notePlaced(file, true); return Fetch::Done;
    case DownloadResult::Downloaded: {
        // Where the place looks as it did before the download, the disk refused; else it changed meanwhile,
        // and the next pull tries again.
        const DiskLooks before{seen};
        const bool isPlaced = placeFile(file, tempPath, stored);
        notePlaced(file, isPlaced);
        return isPlaced ? Fetch::Done : lookAt({file.getPath()}) == before ? Fetch::NotPlaced : Fetch::Failed;
    }
    case DownloadResult::Deleted: {
        // Until it is forgotten, the file is a name that holds the file of its other spelling.
        const std::lock_guard lock(treeMutex);
        const Holding holding = holdingOfDeleted(file, FileType::File);
        if (holding == Holding::Unknown)
            return Fetch::Unlisted;
        if (holding == Holding::Free && !removeLocalFile(file.getPath(), stored))
            return Fetch::Kept;
        forgetFile(file.getUri(), true);
        noteForgotten(file);
        return Fetch::Done;
    }
    }
    throw HALMORA_ERROR(HEC_SyncUnexpectedDownloadResult)
        .addParameter("FileRelPath", file.getPath())
        .addParameter("FileUri", file.getUri());
}

DownloadResult SimpleController::downloadFileToTemp(HighLevelFile& file, const std::wstring& tempPath,
                                                    bool wasPlaceEmpty)
{
    auto sink = fileSystem->buildSink(tempPath);
    if (!sink)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", tempPath);

    const auto notification = notifyEnd(downloadCaption, file, SyncActionType::Download);
    const DownloadResult header = file.downloadHeader(*this, std::move(sink));
    if (header != DownloadResult::Downloaded)
        return header;

    // What appears meanwhile in a place that was empty is met by the placing.
    if (!wasPlaceEmpty) {
        LocalFile local(*fileSystem, file.getPath());
        if (readableStatus([&] { return local.compareLocalWithCloud(file); }) == LocalStatus::Same) {
            // The header isn't verified, but nobody can forge the digest of a content that they don't know.
            file.discardPendingContent();
            file.setLastKnownEtag(file.getFileEtag());
            recordAsSynced(file, local);
            return DownloadResult::LocalFileEqual;
        }
    }
    return file.downloadContent(*this, file.getStats().size, downloadCaption, groupUri.toString());
}

bool SimpleController::placeFile(HighLevelFile& file, const std::wstring& tempPath, const FileStats* stored)
{
    // The time is set, and read, while no user can be writing to the file.
    fileSystem->setLastWriteTime(tempPath, file.getStats().time);
    const LocalFile downloaded(*fileSystem, tempPath);

    LocalFile local(*fileSystem, file.getPath());
    const bool isInTheWay =
        readableStatus([&] { return local.localFileStatus(stored); }) == LocalStatus::Different;
    if (isInTheWay &&
        readableStatus([&] { return local.compareLocalWithCloud(file); }) == LocalStatus::Same) {
        recordAsSynced(file, local);
        return true;
    }

    const std::lock_guard lock(treeMutex);
    std::vector<Uri> displaced;
    const Standing standing =
        isInTheWay ? standingOf(file, FileType::File, &local, &displaced) : Standing::InTheWay;
    // What the volume holds there for a name of the other kind stays, and so does the file that holds the
    // folder's place for one: the file is in the Caskel, and not here.
    if (standing == Standing::Held)
        return true;
    // One descent to the folder serves both what the placing asks of it, whatever the depth.
    const std::wstring folder = file.getPath().substr(0, file.getPath().rfind(L'/'));
    const std::vector<Strategy::EntryStatus> toFolder = fileSystem->getStatusesOnTheWay(folder);
    if (statusAtEnd(folder, toFolder).kind == Strategy::EntryKind::File && isParentHeldByFile(file))
        return true;
    if (standing == Standing::Synced) {
        // The other names' versions leave the folder, and their records go first: were one left to a crash,
        // a push would take this version for an edit of that name. Where the version is the one that this
        // name had, it stays in the Caskel alone.
        const bool isOwnVersion =
            stored && stored->size == file.getStats().size && stored->digest == file.getStats().digest;
        if (isOwnVersion)
            displaced = {file.getUri()};
        for (const Uri& other : displaced)
            localLog->deleteFileEntry(other);
        forgetDeletionViewsOf(file.getMemento().parentUri);
        if (isOwnVersion)
            return true;
    }
    if (const HalmoraErrorCode failure =
            moveIntoPlace(tempPath, file.getPath(), local.status(),
                          isInTheWay && standing == Standing::InTheWay, toFolder)) {
        HALMORA_LOG(Warning, HALMORA_ERROR_FROM(failure)
                                 .addParameter("RelPath", file.getPath())
                                 .addParameter("FileUri", file.getUri())
                                 .addParameter("GroupInfoUri", groupUri));
        notifyFailure(L"Filesystem Error: ", FileType::File, SyncActionType::Download, file.getPath());
        return false;
    }
    recordAsSynced(file, downloaded);
    return true;
}

/// Fails, with the target untouched, when that is to be replaced and no longer looks as it was `seen`.
HalmoraErrorCode SimpleController::moveIntoPlace(const std::wstring& tempPath, const std::wstring& path,
                                                 const Strategy::EntryStatus& seen, bool keepAsConflictCopy,
                                                 const std::vector<Strategy::EntryStatus>& toFolder)
{
    if (!isRootStillThere())
        return HEC_SyncRootDirectoryDoesntExist;
    // Whatever stands where a parent belongs moves aside as well, and the next push takes it along.
    if (isBlockedOnTheWayTo(toFolder))
        pushHintSignal(path);
    if (keepAsConflictCopy) {
        const std::wstring copy = fileSystem->makeConflictName(path);
        if (!fileSystem->move(path, copy))
            return HEC_SyncErrorWhileMovingCollidedFile;
        // The local edit reaches the Caskel with the next push, hinted or not.
        pushHintSignal(copy);
    }
    if (!fileSystem->replace(tempPath, path, keepAsConflictCopy ? Strategy::EntryStatus() : seen))
        return HEC_SyncErrorWhileMovingDownloadedFileFromTempLocation;
    return HEC_NoError;
}

void SimpleController::recordAsSynced(HighLevelFile& file, const LocalFile& local)
{
    file.setLocalTime(local.timeToRecord());
    file.saveLocalState();
}

} // namespace Halmora::Simple
