#include "Sync/Engine/SimpleController.h"

#include "HighLevel/GroupInfo.h"
#include "Sync/Disk/Folders.h"
#include "Sync/Disk/LocalFileSystem.h"
#include "Sync/Log/SimpleLocalLog.h"
#include "Util/Logging.h"

#include <algorithm>

namespace Halmora::Simple {

using HighLevel::DirectoryKeyLockBox;
using Strategy::ComplexHint;
using Strategy::ControllerState;
using Strategy::EntryKind;

std::shared_ptr<SimpleController>
createController(const Uri& groupUri, const std::wstring& logDir, const std::wstring& rootPath,
                 const std::wstring& privateFolder, std::shared_ptr<Util::IThreadPool> threadPool,
                 std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
{
    auto localLog = std::make_shared<SimpleLocalLog>(logDir);
    auto controller = std::make_shared<SimpleController>(
        groupUri, std::make_unique<LocalFileSystem>(rootPath), std::move(localLog), std::move(threadPool),
        std::move(cloudFileSystem), privateFolder);
    controller->removeLeftovers();
    return controller;
}

SimpleController::SimpleController(Uri groupUri, std::unique_ptr<Strategy::IFileSystem> fileSystem,
                                   std::shared_ptr<HighLevel::ILocalLog> localLog,
                                   std::shared_ptr<Util::IThreadPool> pool,
                                   std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem,
                                   std::wstring privateFolder)
    : AController(std::move(groupUri), std::move(fileSystem), std::move(localLog),
                  std::move(cloudFileSystem)),
      threadPool(std::move(pool)),
      jobGroup(threadPool->createJobGroup()),
      privateFolder(std::move(privateFolder))
{
    pushHintSignal.connect([this](const std::wstring& relPath) { addToPushHintsCB(relPath); });
    pullHintSignal.connect([this](const Uri& uri) { addToPullHintsCB(uri); });
    etagConflictSignal.connect([this](const ComplexHint& hint) { addToEtagConflictHintsCB(hint); });
}

void SimpleController::resetLocalLog()
{
    // The stamp goes first: beside tables that are half emptied it would vouch for changes that were
    // forgotten.
    localLog->setSetting(HighLevel::changeStampSetting, L"");
    localLog->createTables(false);
}

void SimpleController::waitUntilIdle()
{
    const std::lock_guard turn(syncMutex);
}

void SimpleController::checkRoot(const GroupInfo& group)
{
    if (!rootExists()) {
        throw HALMORA_ERROR(HEC_SyncRootDirectoryDoesntExist)
            .addParameter("GroupInfoUri", group.getUriLocked())
            .addParameter("GroupName", group.getGroupNameLocked());
    }
}

/// A volume may go away during any request, and another Caskel's take its place. What the mount point lacks
/// isn't gone, and what it holds isn't this Caskel's: anything written there would make it pass for a root
/// whose files were all deleted, or put this Caskel's files into another's.
bool SimpleController::isRootStillThere() const
{
    try {
        return rootExists();
    } catch (const HalmoraError&) {
        return false;
    }
}

void SimpleController::lookUpPrivateFolder()
{
    privateEntries.clear();
    if (privateFolder.empty())
        return;
    privateEntries = identitiesWithin(privateFolder);
    // The profile saves a file by renaming a new one over it, and a mount of the old one keeps showing that.
    privateEntries.merge(identitiesMountedFrom(privateFolder, fileSystem->getRootPath()));
}

/// A volume may take a name that a listing holds for the hidden folder's, by a fold of letters that only it
/// knows. So each folder on the way is known by what the volume finds there, not by its name.
bool SimpleController::isOffLimits(const std::wstring& relPath) const
{
    const std::optional<std::vector<Strategy::EntryStatus>> onTheWay = lookOnTheWay(relPath);
    return onTheWay && isOffLimits(*onTheWay);
}

bool SimpleController::isOffLimits(const std::vector<Strategy::EntryStatus>& onTheWay) const
{
    try {
        const Strategy::EntryStatus hidden = fileSystem->getStatus(Strategy::hiddenDirName);
        return std::ranges::any_of(
            onTheWay, [&](const Strategy::EntryStatus& status) { return isKeptOut(status, hidden); });
    } catch (const HalmoraError&) {
        return false;
    }
}

std::optional<std::vector<Strategy::EntryStatus>>
SimpleController::lookOnTheWay(const std::wstring& relPath) const
{
    try {
        return fileSystem->getStatusesOnTheWay(relPath);
    } catch (const HalmoraError&) {
        return std::nullopt;
    }
}

bool SimpleController::isKeptOut(const Strategy::EntryStatus& status,
                                 const Strategy::EntryStatus& hidden) const
{
    const bool isHidden = hidden.kind == EntryKind::Directory && status.identity() == hidden.identity();
    return isHidden || privateEntries.contains(status.identity());
}

/// What stands in the way moves aside to a conflict name, which the hint of the path takes to the next push,
/// hinted or not: that compares each directory on the way with its folder in full.
bool SimpleController::createLocalDirectory(const DirectoryKeyLockBox& directory)
{
    const std::wstring path = directory.getPath();
    if (!isRootStillThere())
        return false;
    const bool isBlocked = isBlockedOnTheWayTo(path);
    if (!fileSystem->createDirectories(path))
        return false;
    if (isBlocked)
        pushHintSignal(path);
    return true;
}

/// Whether something other than a directory stands at the path, or at one of its parents.
bool SimpleController::isBlockedOnTheWayTo(const std::wstring& path) const
{
    try {
        return isBlockedOnTheWayTo(fileSystem->getStatusesOnTheWay(path));
    } catch (const HalmoraError&) {
        // A hint too many costs the next push a look.
        return true;
    }
}

bool SimpleController::isBlockedOnTheWayTo(const std::vector<Strategy::EntryStatus>& onTheWay)
{
    const EntryKind last = onTheWay.empty() ? EntryKind::Directory : onTheWay.back().kind;
    return last != EntryKind::Directory && last != EntryKind::Missing;
}

std::unique_ptr<DirectoryKeyLockBox> SimpleController::rootDirectory(const GroupInfo& group)
{
    auto stored = group.openRootDirectoryLocked();
    return stored ? std::move(stored) : group.newRootDirectoryLocked();
}

std::unique_ptr<DirectoryKeyLockBox> SimpleController::childDirectory(const DirectoryKeyLockBox& parent,
                                                                      const ChildEntry& child,
                                                                      const Listing& listing)
{
    auto stored = listing.isSynced(child) ? parent.openChildDirectoryByUri(child.uri) : nullptr;
    return stored ? std::move(stored) : parent.newChildDirectoryByUri(child.uri);
}

/// The controller is idle again when the guard goes.
Util::ScopeGuard SimpleController::enterState(ControllerState state)
{
    setState(state);
    return Util::ScopeGuard([this] { setState(ControllerState::Idle); });
}

void SimpleController::addToPushHintsCB(const std::wstring& relPath)
{
    HALMORA_LOG(Normal, "INFO: Push hint added: ", relPath);
    pushHints.insert(relPath);
}

void SimpleController::addToPullHintsCB(const Uri& uri)
{
    HALMORA_LOG(Normal, "INFO: Pull hint added: ", uri);
    pullHints.insert(uri);
}

void SimpleController::addToEtagConflictHintsCB(const ComplexHint& hint)
{
    HALMORA_LOG(Normal, "INFO: Etag conflict hint added: Uri:", hint.uri, " Relpath: ", hint.relPath);
    etagConflicts.insert(hint);
}

} // namespace Halmora::Simple
