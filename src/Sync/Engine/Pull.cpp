#include "HighLevel/GroupInfo.h"
#include "Sync/Engine/SimpleController.h"
#include "Sync/Engine/SimplePullInfo.h"
#include "Sync/Engine/Workers.h"
#include "Util/Logging.h"

// A pull, from the cloud's list of changes to the job of the root directory.

namespace Halmora::Simple {

using HighLevel::changeStampSetting;
using LowLevel::ChangeHint;
using Strategy::ControllerState;

namespace {

/// The path by which a list of changes may name the container that it was asked about.
constexpr wchar_t askedContainer[] = L"unknown";

} // namespace

struct SimpleController::Changes {
    std::vector<ChangeHint> objects;
    bool groupChanged = false;
    /// The service no longer knows what has changed since our stamp.
    bool outOfDate = false;
    /// Only when it has moved.
    std::optional<std::wstring> newStamp;
};

bool SimpleController::pull(std::shared_ptr<GroupInfo> group, bool takeSyncMutex)
{
    HALMORA_LOG_SCOPE();
    std::unique_lock turn(syncMutex, std::defer_lock);
    if (takeSyncMutex && canSync())
        turn.lock();
    if (!canSync())
        return false;
    checkRoot(*group);
    lookUpPrivateFolder();
    const Util::ScopeGuard backToIdle = enterState(ControllerState::CheckingForChanges);

    hintEtagConflicts();
    const std::optional<Changes> changes = fetchChanges();
    if (!changes)
        return true;
    storeHints(changes->objects);

    if (changes->groupChanged) {
        const DownloadResult result = group->downloadLocked(*this);
        if (result == DownloadResult::Failed || result == DownloadResult::Deleted)
            return true;
    }
    // The stamp goes last: the changes behind it are never listed again.
    if (changes->newStamp)
        localLog->setSetting(changeStampSetting, *changes->newStamp);

    const ChangeHints waiting = localLog->getHints();
    if (waiting.empty() && !changes->outOfDate)
        return false;
    walkHints(*group, waiting, changes->outOfDate);
    return hasHintsToRetry();
}

/// What a push couldn't change is fetched, and then pushed again.
void SimpleController::hintEtagConflicts()
{
    std::vector<ChangeHint> hints;
    for (const Strategy::ComplexHint& conflict : etagConflicts.takeAll()) {
        pullRefusals.forget(conflict.uri);
        pushRefusals.forget(conflict.uri);
        hints.push_back({conflict.uri, unknownMarker});
        pushHints.insert(conflict.relPath);
    }
    storeHints(hints);
}

/// Nothing when the pull has to end here.
std::optional<SimpleController::Changes> SimpleController::fetchChanges()
{
    const std::wstring oldStamp = localLog->getSetting(changeStampSetting);
    std::wstring stamp = oldStamp;
    std::vector<ChangeHint> listed;
    const HalmoraErrorCode code = cloudFileSystem->getChanges(groupUri, stamp, listed);

    Changes changes;
    changes.groupChanged = code != HEC_NoError;
    switch (code) {
    case HEC_NoError:
        if (stamp != oldStamp)
            changes.newStamp = stamp;
        break;
    case HEC_CloudOutOfDate: {
        const std::optional<std::set<Uri>> known = localLog->listSerializables();
        if (!known) {
            HALMORA_LOG(Error,
                        HALMORA_ERROR(HEC_LocalLogGetAllSerMemsError).addParameter("GroupInfoUri", groupUri));
            return std::nullopt;
        }
        for (const Uri& uri : *known)
            listed.push_back({uri, unknownMarker});
        changes.outOfDate = true;
        changes.newStamp = L"";
        break;
    }
    case HEC_LowLevelNetworkConnectionError:
        HALMORA_LOG(Normal, "Network connection error while pulling group (", groupUri, ")");
        return std::nullopt;
    case HEC_CloudAuthenticationError:
    case HEC_CloudUriDeleted:
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_GroupInfoFiredOrDeleted)
                                 .setChild(HALMORA_ERROR_FROM(code))
                                 .addParameter("GroupInfoUri", groupUri));
        break;
    default:
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_SyncInvalidCloudError)
                               .setChild(HALMORA_ERROR_FROM(code))
                               .addParameter("GroupInfoUri", groupUri));
    }

    for (ChangeHint& change : listed) {
        if (change.uri.path == askedContainer)
            change.uri.path = groupUri.path;
        if (change.uri == groupUri)
            changes.groupChanged = true;
        else if (shareContainer(change.uri, groupUri))
            changes.objects.push_back(std::move(change));
    }
    return changes;
}

/// An object has one hint. When two ETags are announced for it, neither can be relied on to be the last; the
/// local log does likewise with a hint that is already waiting.
void SimpleController::storeHints(const std::vector<ChangeHint>& hints)
{
    ChangeHints merged;
    for (const ChangeHint& hint : hints) {
        // A new version is placed anew.
        pullRefusals.noteVersion(hint.uri, hint.etag);
        if (const auto earlier = merged.insert(hint).first; earlier->etag != hint.etag)
            merged.insert(merged.erase(earlier), {hint.uri, unknownMarker});
    }
    if (!merged.empty())
        localLog->addHints(merged);
}

void SimpleController::walkHints(const GroupInfo& group, const ChangeHints& hints, bool wholeTree)
{
    auto root = rootDirectory(group);
    std::vector<ChangeHint> toPlace;
    if (wholeTree)
        toPlace.push_back({root->getUri(), unknownMarker});
    toPlace.insert(toPlace.end(), hints.begin(), hints.end());

    const auto pullInfo = std::make_shared<SimplePullInfo>(localLog, rootDirectory(group));
    pullInfo->addUris(toPlace);
    // An object that has no place yet gets a new hint with the listing that gives it one.
    if (const std::set<Uri> unknown = pullInfo->getUnknownUris(); !unknown.empty())
        localLog->markHintsSynced(unknown);

    // What the volume holds is looked at anew by each pull.
    forgetFolderViews();
    setState(ControllerState::Downloading);
    threadPool->post(std::make_unique<Strategy::DirectoryPullWorker>(
                         shared_from_this(), pullInfo->takeRootHints(), std::move(root), pullInfo),
                     Strategy::directoryPriority);
    threadPool->waitJobGroup(jobGroup);
    markHandledHints();
    forgetFolderViews();
}

void SimpleController::forgetFolderViews()
{
    const std::lock_guard lock(treeMutex);
    folderViews.clear();
    deletionViews.clear();
    deletionViewsByLister.clear();
}

void SimpleController::markHandledHints()
{
    if (const std::set<Uri> handled = handledHints.takeAll(); !handled.empty())
        localLog->markHintsSynced(handled);
}

} // namespace Halmora::Simple
