/*
 * Sorts the error code left on an object after a failed upload, download or delete into a log
 * level, a message to the host, and what happens next. The follow-up goes through shared state:
 * signals whose slots fill the push-hint and etag-conflict sets, or the set of handled hints,
 * where an entry means that the download isn't asked for again. A separate group of calls tells
 * the host of the start, end and failure of an action, and those calls change no sync state.
 */
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"
#include "Util/Notifications.h"

// What the engine tells the log and the host program, and what it makes of a failed transfer.

namespace Halmora::Simple {

using HighLevel::emitSyncAction;

namespace {

// Shared by the cases below for content that arrived but couldn't be decoded, so that they all
// look alike to the user.
constexpr wchar_t unreadableCaption[] = L"Could not be read: ";

} // namespace

std::wstring syncActionName(SyncActionType action)
{
    switch (action) {
    case SyncActionType::Upload: return L"Upload";
    case SyncActionType::Download: return L"Download";
    case SyncActionType::Delete: return L"Delete";
    }
    return {};
}

// Takes the error from the object itself, so it has to run before anything resets that. An upload
// of "/d/f" that meets HEC_CloudUriDeleted adds its Uri and "/d/f" to the conflicts; a download
// that meets it marks its hint as handled instead.
void SimpleController::handleErrors(const Serializable& object, SyncActionType action)
{
    const HalmoraErrorCode code = object.getCloudError();
    const auto described = [&](HalmoraError error) {
        return error.addParameter("SyncAction", syncActionName(action))
            .addParameter("FileType", HighLevel::fileTypeName(object.getType()))
            .addParameter("RelPath", object.getPath())
            .addParameter("Uri", object.getUri());
    };
    // The two forms differ in the outer code: `plain` carries the cloud's own, while `handled`
    // carries HEC_SyncHandledError with the cloud's code as its child.
    const HalmoraError plain = described(HALMORA_ERROR_FROM(code));
    const HalmoraError handled =
        described(HALMORA_ERROR(HEC_SyncHandledError).setChild(HALMORA_ERROR_FROM(code)));
    const auto notify = [&](const std::wstring& caption, SyncActionType shownAction) {
        notifyFailure(caption, object.getType(), shownAction, object.getPath());
    };

    switch (code) {
    case HEC_LowLevelNetworkConnectionError:
        HALMORA_LOG(Normal, handled);
        notify(L"Network Error: ", action);
        hintRetry(object, action);
        break;
    // Logged and hinted, but not shown to the user, as is a stopped pump below.
    case HEC_LowLevelOverloadedError:
        HALMORA_LOG(Error, plain);
        hintRetry(object, action);
        break;
    case HEC_PumpAllStoppedError:
        HALMORA_LOG(Normal, plain);
        hintRetry(object, action);
        break;
    case HEC_CloudEtagConflict:
        HALMORA_LOG(Normal, handled);
        notify(L"Etag conflict: ", action);
        hintConflict(object, action);
        break;
    case HEC_CloudUriNeverExisted:
        // Leaves before anything is logged, notified or hinted, so the caller has to expect the
        // exception.
        if (action == SyncActionType::Upload) {
            throw HALMORA_ERROR(HEC_SyncAssertError)
                .addParameter("Description", "Uri does not exist while uploading, this is not possible!");
        }
        giveUpDownload(object, action);
        HALMORA_LOG(Warning, handled);
        notify(L"Does not exist: ", SyncActionType::Download);
        break;
    case HEC_CloudUriDeleted:
        giveUpDownload(object, action);
        // The check keeps a delete out: hintConflict would take it too, yet an object that is
        // already deleted is no conflict for it.
        if (action == SyncActionType::Upload)
            hintConflict(object, action);
        HALMORA_LOG(Warning, handled);
        notify(L"Uri deleted: ", action);
        break;
    // What can't be decrypted or read is no success, though asking again would bring the same answer.
    case HEC_SerHashVerificationError:
        HALMORA_LOG(Critical, plain);
        giveUpDownload(object, action);
        notify(unreadableCaption, action);
        break;
    // Unlike a failed hash, these also raise the signal that the whole group is broken.
    case HEC_SerInflatorUnexpectedEndError:
    case HEC_BerDecodeError:
        HALMORA_LOG(Critical, plain);
        giveUpDownload(object, action);
        notify(unreadableCaption, action);
        groupBrokenSignal(groupUri);
        break;
    // No giveUpDownload here, so a download's hint stays unhandled.
    case HEC_SerUnknownPumpError:
    case HEC_SerUnknownError:
        // These were logged where they arose, with their cause.
        notify(unreadableCaption, action);
        break;
    case HEC_LFSFileAccessError:
        // The disk refused midway, and was logged there: a full disk, say. The hint waits for a retry.
        notify(action == SyncActionType::Upload ? L"Could not read from the disk: "
                                                : L"Could not write to the disk: ",
               action);
        hintRetry(object, action);
        break;
    // Leaves no push hint, since the same file would only meet the limit again.
    case HEC_SyncFileSizeTooBigWhilePushing:
        // Logged where it arose, with the size.
        notify(L"Too big to upload: ", action);
        break;
    // A code without a case of its own is only logged: the host hears nothing and no hint is left.
    default: HALMORA_LOG(Error, plain);
    }
}

/// A download needs no hint: its own is still waiting.
void SimpleController::hintRetry(const Serializable& object, SyncActionType action)
{
    // A delete is hinted by its path just as an upload is.
    if (action != SyncActionType::Download)
        pushHintSignal(object.getPath());
}

void SimpleController::hintConflict(const Serializable& object, SyncActionType action)
{
    if (action != SyncActionType::Download)
        etagConflictSignal({object.getUri(), object.getPath()});
}

/// Asking again would bring the same answer. The object's next change brings a new hint.
void SimpleController::giveUpDownload(const Serializable& object, SyncActionType action)
{
    // Does nothing for uploads and deletes, so callers needn't check the action first.
    if (action == SyncActionType::Download)
        handledHints.insert(object.getUri());
}

void SimpleController::notifyStart(const std::wstring& caption, const Serializable& object,
                                   SyncActionType action) const
{
    emitSyncAction(caption, object.getType(), action, object.getPath(), 0, groupUri.toString(), false, false);
}

// The guard holds the controller by plain pointer, so it mustn't outlive it. The caller has to
// keep the guard for as long as the action runs, because dropping it reports the end at once.
Util::ScopeGuard SimpleController::notifyEnd(const std::wstring& caption, const Serializable& object,
                                             SyncActionType action) const
{
    // A deleted object no longer tells its path.
    return Util::ScopeGuard([this, caption, type = object.getType(), action, path = object.getPath()] {
        emitSyncAction(caption, type, action, path, 1, groupUri.toString(), true, false);
    });
}

Util::ScopeGuard SimpleController::notifyTransfer(const std::wstring& caption, const Serializable& object,
                                                  SyncActionType action) const
{
    notifyStart(caption, object, action);
    return notifyEnd(caption, object, action);
}

// Takes a type and path rather than an object, because the place reported may be another one, such
// as the folder of a file. It doesn't cancel a guard from notifyEnd, which still reports the end
// afterwards.
void SimpleController::notifyFailure(const std::wstring& caption, FileType type, SyncActionType action,
                                     const std::wstring& path) const
{
    // The start sends 0, false, false, the end 1, true, false, and a failure 0, false, true: the
    // last flag alone marks the failure.
    emitSyncAction(caption, type, action, path, 0, groupUri.toString(), false, true);
}

} // namespace Halmora::Simple
