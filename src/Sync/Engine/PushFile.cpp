#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

// The uploads of a push.

namespace Halmora::Simple {

void SimpleController::pushFile(unsigned keyVersion, HighLevelFile& file, Origin origin)
{
    const std::wstring path = file.getPath();
    // What waited with an earlier refusal is done now.
    std::vector<std::wstring> doneNow;
    if (isRefused(file, SyncActionType::Upload, L"", &doneNow))
        return;
    try {
        LocalFile local(*fileSystem, path);
        if (!local.isFile())
            return;

        if (local.localFileStatus(file.getSyncedStats()) == LocalStatus::Same) {
            // With the time brought up to date, the next push needn't read the file.
            HighLevel::FileStats stats = file.getStats();
            if (std::exchange(stats.time, local.timeToRecord()) != local.timeToRecord())
                localLog->saveFile(stats, file.getUri());
        } else if (fitsLimits(local.status().size) && mayUpload(file, origin)) {
            uploadLocalFile(keyVersion, file, local);
        }
        // The disk gave what was asked: its next refusal is news.
        pushRefusals.forget(file.getUri());
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>&) {
        // One that has gone meanwhile is the business of its parent's next pass.
        const RefusalWitness witness = pushWitness(path);
        const auto& look = witness.looks.front();
        if (isRootStillThere() && !(look && look->kind == Strategy::EntryKind::Missing))
            refuse(file, Refusal::Read, witness, SyncActionType::Upload, {path});
    }
}

/// Without an ETag an upload may replace whatever the store has, so it must be known to have nothing, and
/// nobody else may be giving it a first version.
bool SimpleController::mayUpload(Serializable& object, Origin origin)
{
    if (origin == Origin::JustAdded || object.getMemento().hasVersion())
        return true;

    switch (object.checkInCloud()) {
    case HEC_CloudUriNeverExisted:
        // Only the machine that listed a child writes its first version: a store may take the empty ETag
        // for "no condition", and of two first uploads the later would replace the earlier unseen. What
        // this folder has under another machine's new name moves aside as a new child, rather than wait
        // for an upload that may never come: that machine may have unmounted the Caskel, or its user
        // deleted the file first. The root can't move, and the Caskel lists it, not a directory: its first
        // version goes up with the Caskel, and only one that was made without it gets here.
        if (object.getPath() == L"/" || localLog->isListedHere(object.getUri()))
            return true;
        setAside(object.getPath());
        return false;
    case HEC_NoError:
    case HEC_CloudUriDeleted: raiseConflictWithUnseen(object, SyncActionType::Upload); return false;
    default:
        pushHintSignal(object.getPath());
        handleErrors(object, SyncActionType::Upload);
        return false;
    }
}

void SimpleController::setAside(const std::wstring& path)
{
    std::wstring copy;
    {
        const std::lock_guard lock(treeMutex);
        copy = fileSystem->makeConflictName(path);
        if (!isRootStillThere() || !fileSystem->move(path, copy)) {
            pushHintSignal(path);
            return;
        }
    }
    HALMORA_LOG(Normal, "Another machine has listed ", path,
                " and not uploaded it yet, so this one's goes up as ", copy);
    pushHintSignal(copy);
}

bool SimpleController::fitsLimits(std::uint64_t size)
{
    if (size > maxFileSize) {
        HALMORA_LOG(Normal,
                    "File size bigger than allowed, file was in directory, stopped before upload: ", size);
        return false;
    }

    // When the quota can't be had, the service has the last word.
    LowLevel::LLFSUsageStat usage;
    if (cloudFileSystem->getAccountInfo(usage) != HEC_NoError)
        return true;

    const auto usedBytes = static_cast<std::uint64_t>(usage.actualBytes);
    const auto maxBytes = static_cast<std::uint64_t>(usage.maxBytes);
    if (usedBytes + size <= maxBytes)
        return true;
    HALMORA_LOG(Warning, HALMORA_ERROR(HEC_SyncNotEnoughStorageLeft)
                             .addParameter("Max bytes:", maxBytes)
                             .addParameter("Used bytes:", usedBytes)
                             .addParameter("Desired upload bytes:", size));
    return false;
}

void SimpleController::uploadLocalFile(unsigned keyVersion, HighLevelFile& file, LocalFile& local)
{
    const std::wstring caption = L"Uploading (File): ";
    const HighLevel::FileStats stats = local.computeStats();
    file.setLocalTime(local.timeToRecord());
    {
        Util::ScopeGuard notification = notifyTransfer(caption, file, SyncActionType::Upload);
        auto content = fileSystem->buildSource(file.getPath());
        // A file that the disk refuses has moved no byte, and is no upload that ended.
        if (!content) {
            notification.active = false;
            throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", file.getPath());
        }
        // Opened first: then it is this Caskel's file that goes up, unless the root has gone before.
        if (!isRootStillThere())
            file.setCloudError(HEC_SyncRootDirectoryDoesntExist);
        else if (const bool isFirstVersion = !file.getMemento().hasVersion();
                 file.upload(std::move(content), keyVersion, stats, *this, caption, groupUri.toString())) {
            if (isFirstVersion)
                firstVersions.insert(file.getUri());
            return;
        }
        // The disk refused to give the rest of it.
        if (file.getCloudError() == HEC_LFSFileAccessError) {
            notification.active = false;
            throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", file.getPath());
        }
    }
    // Whatever the error, the next hinted push tries again.
    pushHintSignal(file.getPath());
    handleErrors(file, SyncActionType::Upload);
}

} // namespace Halmora::Simple
