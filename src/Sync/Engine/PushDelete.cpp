#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

// The deletions of a push. A directory goes last, and only when nothing is left in it.

namespace Halmora::Simple {

SimpleController::Deletion SimpleController::deleteChild(const DirectoryKeyLockBox& parent,
                                                         const ChildEntry& child, const Listing& listing)
{
    if (!canSync())
        return Deletion::Refused;

    if (child.type == FileType::File) {
        const auto file = parent.openChildFileByUri(child.uri, listing.records());
        if (!file->getMemento().hasVersion())
            return checkUnsyncedChild(*file);
        return syncDeleteFile(*file) ? Deletion::Done : Deletion::Refused;
    }

    const auto directory = childDirectory(parent, child, listing);
    if (!directory->getMemento().hasVersion())
        return checkUnsyncedChild(*directory);
    return syncDelete(*directory);
}

/// What this machine has never had isn't its to delete.
///
/// Of a child that the store has never seen, only the machine that listed it can tell that no first version
/// will come. No other machine may write one (see `mayUpload`), and its own uploads run in its own pushes,
/// one push at a time: when one of them finds the local entry gone, nothing of it is on its way. Any other
/// machine must take such a child for an upload still to come, which may be in flight as it asks. Were the
/// entry or the directory that holds it to go, that upload would land on an object that no listing names, and
/// the next pull of the machine that made it would take the file for deleted. The listing machine, for its
/// part, must drop the entry of a file that its user has deleted before its first version landed: nobody else
/// ever will, and the name would be taken for good. A machine that mounts again has forgotten what it listed,
/// so an entry that it left without a version keeps its name and its directory for good: that is the price
/// of never guessing.
SimpleController::Deletion SimpleController::checkUnsyncedChild(Serializable& child)
{
    switch (child.checkInCloud()) {
    case HEC_CloudUriNeverExisted:
        return localLog->isListedHere(child.getUri()) ? Deletion::NothingToDelete : Deletion::Awaited;
    case HEC_CloudUriDeleted: return Deletion::Done;
    case HEC_NoError: raiseConflictWithUnseen(child, SyncActionType::Delete); return Deletion::Refused;
    default:
        pushHintSignal(child.getPath());
        handleErrors(child, SyncActionType::Delete);
        return Deletion::Refused;
    }
}

SimpleController::Deletion SimpleController::syncDelete(DirectoryKeyLockBox& directory)
{
    const Uri uri = directory.getUri();
    const Listing listing(directory, groupUri);

    std::vector<Uri> all;
    std::vector<Uri> deleted;
    bool isAwaited = false;
    bool isRefused = false;
    for (const ChildEntry& child : listing.children()) {
        all.push_back(child.uri);
        if (listing.isDeleted(child.uri))
            continue;
        const Deletion deletion = deleteChild(directory, child, listing);
        if (deletion == Deletion::Done)
            deleted.push_back(child.uri);
        isAwaited = isAwaited || deletion == Deletion::Awaited;
        isRefused = isRefused || deletion == Deletion::Refused;
    }

    Deletion result = Deletion::Refused;
    if (isRefused || !canSync()) {
        pushHintSignal(directory.getPath());
    } else if (isAwaited) {
        // It stays, here as for everyone, and the upload, once it has landed, comes here with a pull. Where
        // the machine that listed the child has lost count of it, by mounting again, that never happens.
        HALMORA_LOG(Normal, "Another machine has listed something in ", directory.getPath(),
                    " and not uploaded it yet, so the directory stays");
        createLocalDirectory(directory);
        result = Deletion::Awaited;
    } else if (listing.hasSkippedChildren()) {
        // It holds the only keys of objects that no push will ever delete, so it stays, here as for everyone.
        createLocalDirectory(directory);
        pushHintSignal(directory.getPath());
    } else if (deleteObject(L"Deleting: ", directory)) {
        all.push_back(uri);
        localLog->deleteRecords(all);
        localLog->forgetListedHere(all);
        return Deletion::Done;
    }
    markDeleted(uri, deleted);
    return result;
}

bool SimpleController::syncDeleteFile(HighLevelFile& file)
{
    return deleteObject(L"Deleting (File): ", file);
}

bool SimpleController::deleteObject(const std::wstring& caption, Serializable& object)
{
    // What the folder lacks may be missing only from a volume that has taken its place.
    if (!isRootStillThere()) {
        pushHintSignal(object.getPath());
        return false;
    }
    {
        const auto notification = notifyTransfer(caption, object, SyncActionType::Delete);
        const HalmoraErrorCode result = object.deleteInCloud();
        if (result == HEC_NoError || result == HEC_CloudUriNeverExisted || result == HEC_CloudUriDeleted)
            return true;
    }
    // The parent's next pass, which a hint of the child brings about, tries again.
    pushHintSignal(object.getPath());
    handleErrors(object, SyncActionType::Delete);
    return false;
}

/// The marks outlast a failed upload of the parent, and a download of a listing that still has these
/// children.
void SimpleController::markDeleted(const Uri& parent, const std::vector<Uri>& children)
{
    std::vector<HighLevel::SerializableMemento> marks;
    for (const Uri& child : children)
        marks.emplace_back(parent, child).lastKnownEtag = deletedMarker;
    localLog->saveSerializables(marks);
}

/// Has the object pulled. Its memento tells the pull where it belongs.
void SimpleController::raiseConflictWithUnseen(Serializable& object, SyncActionType action)
{
    localLog->saveSerializable(object.getMemento());
    if (object.getCloudError() == HEC_NoError)
        object.setCloudError(HEC_CloudEtagConflict);
    handleErrors(object, action);
}

} // namespace Halmora::Simple
