#include "Sync/Engine/SimpleController.h"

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
    return syncDelete(*directory) ? Deletion::Done : Deletion::Refused;
}

/// What this machine has never had isn't its to delete.
SimpleController::Deletion SimpleController::checkUnsyncedChild(Serializable& child)
{
    switch (child.checkInCloud()) {
    case HEC_CloudUriNeverExisted: return Deletion::NothingToDelete;
    case HEC_CloudUriDeleted: return Deletion::Done;
    case HEC_NoError: raiseConflictWithUnseen(child, SyncActionType::Delete); return Deletion::Refused;
    default:
        pushHintSignal(child.getPath());
        handleErrors(child, SyncActionType::Delete);
        return Deletion::Refused;
    }
}

bool SimpleController::syncDelete(DirectoryKeyLockBox& directory)
{
    const Uri uri = directory.getUri();
    const Listing listing(directory, groupUri);

    std::vector<Uri> all;
    std::vector<Uri> deleted;
    bool emptied = true;
    for (const ChildEntry& child : listing.children()) {
        all.push_back(child.uri);
        if (listing.isDeleted(child.uri))
            continue;
        const Deletion deletion = deleteChild(directory, child, listing);
        if (deletion == Deletion::Done)
            deleted.push_back(child.uri);
        emptied = emptied && deletion != Deletion::Refused;
    }

    if (!emptied || !canSync()) {
        pushHintSignal(directory.getPath());
    } else if (listing.hasSkippedChildren()) {
        // It holds the only keys of objects that no push will ever delete, so it stays, here as for everyone.
        createLocalDirectory(directory);
        pushHintSignal(directory.getPath());
    } else if (deleteObject(L"Deleting: ", directory)) {
        all.push_back(uri);
        localLog->deleteRecords(all);
        return true;
    }
    markDeleted(uri, deleted);
    return false;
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
