#include "Sync/Engine/SimpleController.h"
#include "Sync/Engine/Workers.h"
#include "Util/Logging.h"

#include <algorithm>

// The pull of one directory.

namespace Halmora::Simple {

using HighLevel::ChildEntry;
using HighLevel::DirectoryKeyLockBox;
using Strategy::HintsByChild;
using Strategy::IUnknownUriProvider;
using Strategy::PullHints;
using Strategy::SyncHint;

namespace {

bool stillLists(const DirectoryKeyLockBox& directory, const ChildEntry& child)
{
    if (!directory.hasChildNamed(child.name))
        return false;
    const HighLevel::SerializableMetadata& entry = directory.getChildMetadataByName(child.name);
    return entry.uri == child.uri && entry.type == child.type;
}

} // namespace

void SimpleController::pullDir(PullHints hints, DirectoryKeyLockBox& directory,
                               std::shared_ptr<IUnknownUriProvider> unknownUris)
{
    if (!isRootStillThere())
        return;
    // Whatever a listing names, nothing goes where the profile keeps the keys, nor into the hidden folder.
    if (isOffLimits(directory.getPath())) {
        handledHints.insert(directory.getUri());
        return;
    }
    const std::wstring version = versionOf(hints);
    std::optional<LocalDirectory> examined;
    try {
        examined = examineLocalDirectory(directory);
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>&) {
        if (isRootStillThere())
            refuse(directory, Refusal::Read, pullWitness(directory, version), SyncActionType::Download, {},
                   true);
        return;
    }
    const LocalDirectory local = *examined;
    if (local == LocalDirectory::Held) {
        leaveToFile(directory);
        return;
    }
    // A folder that couldn't be made holds nothing to pull; a listing that couldn't be taken in waits, and
    // what its folder holds is pulled as ever.
    const bool isRefusedHere = isRefused(directory, SyncActionType::Download, version);
    if (isRefusedHere && local != LocalDirectory::Synced)
        return;
    HintsByChild<SyncHint> hintsByChild(local == LocalDirectory::Synced ? std::move(hints) : std::nullopt);
    const PullHints ownHints = hintsByChild.takeHintsOf(L"");
    const bool isHinted = !ownHints || !ownHints->empty();
    const bool isDue =
        !isRefusedHere && (!ownHints || (isHinted && ownHints->front().etag != directory.getLastKnownEtag()));

    std::vector<ChildEntry> oldChildren = directory.listChildren();
    const DownloadResult result = isDue ? downloadDirectory(directory) : DownloadResult::Unchanged;
    if (!handleDirectoryResult(directory, result))
        return;

    if (result == DownloadResult::Downloaded || local != LocalDirectory::Synced) {
        if (const std::optional<Listing> listing =
                acceptListing(directory, std::move(oldChildren), local, version))
            pullChildren(directory, *listing, hintsByChild, unknownUris);
    } else {
        if (isHinted && !isRefusedHere)
            handledHints.insert(directory.getUri());
        pullChildren(directory, Listing(directory, std::move(oldChildren), groupUri), hintsByChild,
                     unknownUris);
    }
}

SimpleController::LocalDirectory SimpleController::examineLocalDirectory(const DirectoryKeyLockBox& directory)
{
    const Strategy::EntryKind kind = fileSystem->getStatus(directory.getPath()).kind;
    if (kind == Strategy::EntryKind::File) {
        const std::lock_guard lock(treeMutex);
        if (isHeldByFile(directory))
            return LocalDirectory::Held;
    }
    if (!directory.getMemento().hasVersion())
        return LocalDirectory::NeverSynced;
    return kind == Strategy::EntryKind::Other ? LocalDirectory::Displaced : LocalDirectory::Synced;
}

/// The directory stays in the Caskel and has no folder here, as with one that this machine never had: what
/// it lists can't be placed, and the next pull looks again.
void SimpleController::leaveToFile(const DirectoryKeyLockBox& directory)
{
    if (directory.getMemento().hasVersion()) {
        const std::lock_guard lock(treeMutex);
        forgetDirectory(directory.getUri(), false);
    }
    handledHints.insert(directory.getUri());
}

DownloadResult SimpleController::downloadDirectory(DirectoryKeyLockBox& directory)
{
    const auto notification = notifyTransfer(L"Downloading directory: ", directory, SyncActionType::Download);
    return directory.download(*this);
}

/// True when there is a listing to go on with.
bool SimpleController::handleDirectoryResult(DirectoryKeyLockBox& directory, DownloadResult result)
{
    switch (result) {
    case DownloadResult::Downloaded:
    case DownloadResult::Unchanged: return true;
    case DownloadResult::Failed: handleErrors(directory, SyncActionType::Download); return false;
    case DownloadResult::NeverExisted: handledHints.insert(directory.getUri()); return false;
    case DownloadResult::Deleted: {
        const std::lock_guard lock(treeMutex);
        const Holding holding = holdingOfDeleted(directory, FileType::Directory);
        if (holding == Holding::Unknown)
            return false;
        const bool isForgotten =
            holding == Holding::Held ? forgetHeldDirectory(directory) : removeLocalDirectory(directory);
        forgetDeletionViewsBelow(directory);
        if (!isForgotten)
            return false;
        forgetDirectory(directory.getUri(), true);
        noteForgotten(directory);
        handledHints.insert(directory.getUri());
        return false;
    }
    default:
        throw HALMORA_ERROR(HEC_SyncUnexpectedDownloadResult)
            .addParameter("DirRelPath", directory.getPath())
            .addParameter("DirUri", directory.getUri());
    }
}

/// Brings the folder and the local log in line with the listing, and returns the children that can be pulled.
/// The listing is stored last: until then the directory's hint waits, and the next pull starts over.
std::optional<Listing> SimpleController::acceptListing(DirectoryKeyLockBox& directory,
                                                       std::vector<ChildEntry> oldChildren,
                                                       LocalDirectory local, const std::wstring& version)
{
    std::unique_lock lock(treeMutex);
    // A file that another name holds may have come since the directory was looked at.
    if (local != LocalDirectory::Synced && isHeldByFile(directory)) {
        lock.unlock();
        leaveToFile(directory);
        return std::nullopt;
    }
    // The listing may change, and a folder that is made changes the one above.
    forgetDeletionViewsOf(directory.getUri());
    if (local != LocalDirectory::Synced)
        forgetDeletionViewsOf(directory.getMemento().parentUri);

    // A displaced directory is pulled from nothing. Were it made anew with its records in place, the next
    // push would take all that they name for deleted.
    if (local == LocalDirectory::Displaced)
        localLog->addHints({{directory.getUri(), unknownMarker}});
    std::vector<ChildEntry> kept;
    std::vector<ChildEntry> missing;
    for (ChildEntry& child : oldChildren)
        (local != LocalDirectory::Displaced && stillLists(directory, child) ? kept : missing)
            .push_back(std::move(child));

    if (!missing.empty())
        forgetDeletionViewsBelow(directory);
    if (const std::vector<ChildEntry> leaving = missing;
        !forgetMissingEntries(directory, std::move(missing))) {
        refuseDepartures(directory, version, leaving);
        return Listing(directory, std::move(kept), groupUri);
    }

    Listing listing(directory, groupUri);
    addHintsForNewChildren(directory, listing);
    if (local != LocalDirectory::Synced && !createLocalDirectory(directory)) {
        lock.unlock();
        refuseDirectory(directory, version);
        return std::nullopt;
    }
    if (local != LocalDirectory::Synced)
        forgetDeletionViewsOfFolder(directory.getPath());
    reportRefusedNames(directory, listing);
    directory.saveLocalState();
    handledHints.insert(directory.getUri());
    return listing;
}

/// Every child that isn't here yet gets a hint, and a memento by which that finds its place.
void SimpleController::addHintsForNewChildren(const DirectoryKeyLockBox& directory, const Listing& listing)
{
    ChangeHints hints;
    std::vector<HighLevel::SerializableMemento> placeholders;
    for (const ChildEntry& child : listing.children()) {
        if (!listing.isSynced(child) && !listing.isDeleted(child.uri))
            hints.insert({child.uri, unknownMarker});
        if (!listing.hasMemento(child.uri))
            placeholders.emplace_back(directory.getUri(), child.uri);
    }
    if (hints.empty())
        return;

    // What was dealt with earlier is marked first, or it would take the new hint of the same object along.
    markHandledHints();
    localLog->addHints(hints);
    localLog->saveSerializables(placeholders);
}

void SimpleController::reportMissingDirectory(const DirectoryKeyLockBox& directory) const
{
    HALMORA_LOG(Warning, HALMORA_ERROR(HEC_SyncErrorWhileCreatingDirectories)
                             .addParameter("DirUri", directory.getUri())
                             .addParameter("RelPath", directory.getPath())
                             .addParameter("GroupInfoUri", groupUri));
    notifyFailure(L"File system Error: ", FileType::Directory, SyncActionType::Download, directory.getPath());
}

void SimpleController::pullChildren(const DirectoryKeyLockBox& directory, const Listing& listing,
                                    HintsByChild<SyncHint>& hints,
                                    const std::shared_ptr<IUnknownUriProvider>& unknownUris)
{
    for (const ChildEntry& child : listing.children()) {
        if (listing.isDeleted(child.uri) || !(hints.selects(child.name) || unknownUris->takeUri(child.uri)))
            continue;

        const SyncHint unknownVersion{L"", unknownMarker};
        PullHints childHints = hints.takeHintsOf(child.name);
        if (childHints && childHints->empty())
            childHints->push_back(unknownVersion);

        if (child.type == FileType::Directory) {
            threadPool->post(std::make_unique<Strategy::DirectoryPullWorker>(
                                 shared_from_this(), std::move(childHints),
                                 childDirectory(directory, child, listing), unknownUris),
                             Strategy::directoryPriority);
        } else {
            threadPool->post(std::make_unique<Strategy::FilePullWorker>(
                                 shared_from_this(),
                                 directory.openChildFileByUri(child.uri, listing.records()),
                                 childHints ? childHints->front() : unknownVersion),
                             Strategy::filePriority);
        }
    }
}

} // namespace Halmora::Simple
