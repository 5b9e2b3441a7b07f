#include "Sync/SimpleLocalProfile.h"

#include "Sync/Disk/Folders.h"
#include "Sync/Disk/LocalFileSystem.h"
#include "Sync/Engine/SimpleController.h"
#include "Sync/Log/SimpleLocalLog.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"
#include "Util/Serialization/OwnDirectory.h"

#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <algorithm>

// The mounts and their controllers. The file is in SimpleLocalProfileFile.cpp.

namespace Halmora::Simple {

using Strategy::AController;
using Strategy::ControllerState;

namespace {

constexpr int logDirNameLength = 10;
/// Of hexadecimal digits: enough that no two profiles on a machine share one.
constexpr std::size_t holderLength = 32;

/// The same for the same user in the same profile directory, however the host spells it, and different for
/// another user or directory. It tells nothing of either.
std::string holderName(const SecByteBlock& key, const std::wstring& profilePath)
{
    // Whether or not the directory exists yet, and with or without its closing separator.
    std::filesystem::path directory = resolvedPath(profilePath).lexically_normal();
    if (!directory.has_filename())
        directory = directory.parent_path();
    const std::string place = directory.string();
    CryptoPP::HMAC<CryptoPP::SHA256> mac(key, key.size());
    std::string name;
    CryptoPP::StringSource(
        place, true,
        new CryptoPP::HashFilter(mac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(name), false)));
    return name.substr(0, holderLength);
}

} // namespace

struct SimpleLocalProfile::StateRelay {
    /// Shared while the profile is called; the profile's destructor waits for that.
    std::shared_mutex mutex;
    SimpleLocalProfile* profile = nullptr;
};

SimpleLocalProfile::SimpleLocalProfile(std::wstring path, const SecByteBlock& key, const SecByteBlock& salt,
                                       std::shared_ptr<Util::IThreadPool> threadPool,
                                       std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : profilePath(std::move(path)),
      filePath(profilePath + L"profile.local"),
      key(key),
      holder(holderName(key, profilePath)),
      salt(salt),
      threadPool(std::move(threadPool)),
      cloudFileSystem(std::move(cloudFileSystem)),
      stateRelay(std::make_shared<StateRelay>())
{
    HALMORA_LOG(Normal, "SimpleLocalProfile constructor called with profilePath: ", profilePath);
    stateRelay->profile = this;
    if (!load()) {
        moveUnreadableFileAside();
        if (bringBackSetAsideFile())
            return;
        try {
            save();
        } catch (const T_DerivedHalmoraError<HEC_LPSaveError>& error) {
            // The profile works without the file, and the next save reports it.
            HALMORA_LOG(Error, error);
        }
    }
}

SimpleLocalProfile::~SimpleLocalProfile()
{
    // Without a word: a profile that is replaced leaves its mounts to the one that replaces it.
    {
        const std::lock_guard lock(profileLock);
        stopControllers();
    }
    const std::lock_guard lock(stateRelay->mutex);
    stateRelay->profile = nullptr;
}

std::shared_ptr<AController> SimpleLocalProfile::getControllerForPath(const std::wstring& localPath) const
{
    return getController(getUriForPath(localPath));
}

std::shared_ptr<AController> SimpleLocalProfile::getController(const Uri& group) const
{
    const std::shared_lock lock(profileLock);
    const auto found = controllers.find(group);
    return found == controllers.end() ? nullptr : found->second;
}

Uri SimpleLocalProfile::getUriForPath(const std::wstring& localPath) const
{
    const std::shared_lock lock(profileLock);
    for (const auto& [group, mount] : mounts) {
        if (StringHelper::pathEquals(mount.localPath, localPath))
            return group;
    }
    return emptyUri;
}

CaskelLocalState SimpleLocalProfile::getGroupState(const Uri& group) const
{
    const std::shared_lock lock(profileLock);
    return stateOf(group);
}

CaskelLocalState SimpleLocalProfile::stateOf(const Uri& group) const
{
    const auto mount = mounts.find(group);
    if (mount != mounts.end() && mount->second.state != CaskelLocalState::Idle)
        return mount->second.state;

    const auto controller = controllers.find(group);
    if (mount == mounts.end() || controller == controllers.end())
        return CaskelLocalState::NotMounted;
    if (!controller->second->canSync())
        return CaskelLocalState::Stopped;

    switch (controller->second->getState()) {
    case ControllerState::CheckingForChanges: return CaskelLocalState::CheckingForChanges;
    case ControllerState::Downloading: return CaskelLocalState::Downloading;
    case ControllerState::Pushing: return CaskelLocalState::Uploading;
    default: return CaskelLocalState::Idle;
    }
}

void SimpleLocalProfile::announceGroupState(const Uri& group, const AController& source)
{
    const Change change(*this);
    // A controller that has been stopped or dropped speaks no more for the Caskel, whose end was announced.
    const auto current = controllers.find(group);
    if (current == controllers.end() || current->second.get() != &source || !source.canSync())
        return;
    announce(group, stateOf(group));
}

void SimpleLocalProfile::addPushHintsForPaths(const std::vector<std::wstring>& localPaths)
{
    std::map<std::shared_ptr<AController>, std::wstring> roots;
    {
        const std::shared_lock lock(profileLock);
        for (const auto& [group, controller] : controllers)
            roots[controller] = mounts.at(group).localPath;
    }
    for (const auto& [controller, root] : roots) {
        for (const std::wstring& path : localPaths) {
            if (StringHelper::isAncestor(root, path))
                controller->pushHintSignal(StringHelper::relativePath(root, path));
        }
    }
}

bool SimpleLocalProfile::pushHintsForPath(std::shared_ptr<HighLevel::GroupInfo> group,
                                          const std::wstring& localPath)
{
    const auto controller = getControllerForPath(localPath);
    return controller && controller->pushPendingHints(std::move(group));
}

void SimpleLocalProfile::mountGroup(const Uri& group, const std::wstring& localPath)
{
    HALMORA_LOG_SCOPE();
    // The jobs of an ended mount would write into the fresh log, or beside the new mount in its folder when
    // that was another Caskel's. They are waited for without the lock, which they need in order to end.
    for (;;) {
        std::shared_ptr<SimpleController> earlier;
        {
            const Change change(*this);
            earlier = findStoppedController();
            if (!earlier)
                return mount(group, localPath);
        }
        earlier->waitUntilIdle();
        const Change change(*this);
        std::erase_if(stoppedControllers,
                      [&](const auto& stopped) { return stopped.second.lock() == earlier; });
    }
}

std::shared_ptr<SimpleController> SimpleLocalProfile::findStoppedController()
{
    std::erase_if(stoppedControllers, [](const auto& stopped) { return stopped.second.expired(); });
    return stoppedControllers.empty() ? nullptr : stoppedControllers.begin()->second.lock();
}

void SimpleLocalProfile::mount(const Uri& group, const std::wstring& localPath)
{
    releaseWaitingHolds();
    // Also one whose log couldn't be opened when the profile was loaded, which has no controller: its entry
    // is the user's only record of where its files are.
    if (mounts.contains(group)) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_LPCaskelAlreadyMounted)
                                 .addParameter("LocalPath", localPath)
                                 .addParameter("GroupInfoUri", group));
        return;
    }
    // This is the one place where a root is made. The file system refuses the empty path.
    const std::wstring root = LocalFileSystem(localPath).getRootPath();
    checkFolder(group, localPath);
    if (!LocalFileSystem::createDirectoriesFullPath(root + Strategy::trashDirPath)) {
        throw HALMORA_ERROR(HEC_LPCantCreateController)
            .addParameter("LocalPath", localPath)
            .addParameter("GroupInfoUri", group);
    }

    decltype(waitingHolds)::node_type waitingBefore;
    bool isMarked = false;
    Util::ScopeGuard rollBack([&] {
        dropController(group);
        removeMountEntry(group);
        if (!isMarked) {
            waitingHolds.erase(localPath);
            if (waitingBefore)
                waitingHolds.insert(std::move(waitingBefore));
        } else if (releaseHold(localPath, group)) {
            waitingHolds.erase(localPath);
        }
    });
    try {
        buildController(group, localPath);
    } catch (const T_DerivedHalmoraError<HEC_LocalLogDatabaseError>& error) {
        // Nothing in the log is needed any more. It keeps its directory, where the group's handle points.
        HALMORA_LOG(Warning, error);
        SimpleLocalLog::discard(getLocalLogDir(group));
        buildController(group, localPath);
    }
    beginMount(group, localPath);
    controllers.at(group)->resetLocalLog();
    // The mark replaces any hold that an ended mount has left.
    waitingBefore = waitingHolds.extract(localPath);
    waitingHolds[localPath] = group;
    writeFile();
    isMarked = true;
    controllers.at(group)->markRoot(holder);
    waitingHolds.erase(localPath);
    // The file lists the mount from here on, and the host hears of it once that is saved.
    mounts.at(group).state = CaskelLocalState::Idle;
    writeFile();
    completeMount(group);
    rollBack.active = false;
}

/// A push would hand the keys of every Caskel, and the local logs, to the members of this one. A push leaves
/// out whatever of the profile directory it meets all the same, also what is mounted into the folder later.
void SimpleLocalProfile::checkFolder(const Uri& group, const std::wstring& localPath) const
{
    if (overlap(localPath, profilePath) || reachesThroughAMount(localPath, profilePath)) {
        throw HALMORA_ERROR(HEC_LPCantCreateController)
            .addParameter("LocalPath", localPath)
            .addParameter("GroupInfoUri", group)
            .addParameter("Description", "The folder is, holds or lies inside the profile directory");
    }
}

void SimpleLocalProfile::checkHold(const Uri& group, const std::wstring& localPath)
{
    const Change change(*this);
    releaseWaitingHolds();
    const std::optional<AController::Hold> hold = AController::holdOf(LocalFileSystem(localPath));
    if (!hold)
        return;
    if (hold->holder == holder) {
        // A mount that ended while its folder was away, or a crash before the hold was released.
        const bool standsBehind = std::ranges::any_of(mounts, [&](const auto& mount) {
            return mount.first.toString() == hold->caskel && isSameFolder(mount.second.localPath, localPath);
        });
        if (!standsBehind && releaseHold(localPath, Uri(hold->caskel)))
            waitingHolds.erase(localPath);
        return;
    }
    if (!hold->holder.empty() || hold->caskel != group.toString()) {
        throw HALMORA_ERROR(HEC_LPCaskelAlreadyMounted)
            .addParameter("GroupInfoUri", group)
            .addParameter("LocalPath", localPath)
            .addParameter("HeldBy", hold->caskel)
            .addParameter("Description", "Another profile's mount of that Caskel holds the folder");
    }
}

void SimpleLocalProfile::unmount(const Uri& group)
{
    HALMORA_LOG_SCOPE();
    const Change change(*this);
    const Util::ScopeGuard rollBack([&] { restoreMounted(group); });
    if (!beginUnmount(group))
        throw HALMORA_ERROR(HEC_LPCaskelAlreadyUnmounted).addParameter("GroupInfoUri", group);
    endMount(group);
    removeMountEntry(group);
    releaseWaitingHolds();
}

void SimpleLocalProfile::removeGroup(const Uri& group)
{
    const Change change(*this);
    const auto mount = mounts.find(group);
    if (mount == mounts.end())
        return;
    const CaskelLocalState state = std::exchange(mount->second.state, CaskelLocalState::Unmounting);
    Util::ScopeGuard rollBack([&] { mounts.at(group).state = state; });
    endMount(group);
    rollBack.active = false;
    removeMountEntry(group);
    releaseWaitingHolds();
}

void SimpleLocalProfile::endMount(const Uri& group)
{
    // The file leaves out a mount that is ending.
    const std::wstring localPath = mounts.at(group).localPath;
    auto waitingBefore = waitingHolds.extract(localPath);
    waitingHolds[localPath] = group;
    Util::ScopeGuard forget([&] {
        waitingHolds.erase(localPath);
        if (waitingBefore)
            waitingHolds.insert(std::move(waitingBefore));
    });
    writeFile();
    forget.active = false;
    dropController(group);
}

void SimpleLocalProfile::releaseEndedHolds()
{
    if (const std::shared_lock look(profileLock); waitingHolds.empty())
        return;
    const Change change(*this);
    releaseWaitingHolds();
}

void SimpleLocalProfile::releaseWaitingHolds()
{
    std::erase_if(waitingHolds,
                  [&](const auto& waiting) { return releaseHold(waiting.first, waiting.second); });
}

bool SimpleLocalProfile::releaseHold(const std::wstring& localPath, const Uri& group)
{
    // A mount of this profile stands behind the hold again.
    const bool isMounted = std::ranges::any_of(mounts, [&](const auto& mount) {
        return mount.second.state != CaskelLocalState::Unmounting &&
               isSameFolder(mount.second.localPath, localPath);
    });
    if (isMounted)
        return true;
    try {
        LocalFileSystem root(localPath);
        return AController::releaseHold(root, group, holder) != AController::Release::Away;
    } catch (const std::exception&) {
        HALMORA_LOG(Warning, HALMORA_CURRENT_ERROR());
        return false;
    }
}

void SimpleLocalProfile::stopAll()
{
    const Change change(*this);
    for (const Uri& group : stopControllers())
        announce(group, stateOf(group));
}

std::vector<Uri> SimpleLocalProfile::stopControllers()
{
    std::vector<Uri> stopped;
    for (const auto& [group, controller] : controllers) {
        if (controller->canSyncFlag.exchange(false))
            stopped.push_back(group);
    }
    return stopped;
}

void SimpleLocalProfile::buildController(const Uri& group, const std::wstring& localPath)
{
    auto controller =
        createController(group, getLocalLogDir(group), localPath, profilePath, threadPool, cloudFileSystem);
    controller->stateEvent.connect([relay = stateRelay, source = controller.get()](const Uri& changed) {
        const std::shared_lock lock(relay->mutex);
        if (relay->profile)
            relay->profile->announceGroupState(changed, *source);
    });
    controllers[group] = std::move(controller);
}

void SimpleLocalProfile::dropController(const Uri& group)
{
    if (const auto dropped = controllers.extract(group)) {
        dropped.mapped()->canSyncFlag = false;
        stoppedControllers[group] = dropped.mapped();
    }
}

std::shared_ptr<HighLevel::ILocalLog> SimpleLocalProfile::getLocalLog(const Uri& group)
{
    // Opening makes what tables are missing, which must not meet a mount that is resetting them.
    const Change change(*this);
    return std::make_shared<SimpleLocalLog>(getLocalLogDir(group));
}

std::optional<std::wstring> SimpleLocalProfile::findLocalLogDir(const Uri& group) const
{
    const std::shared_lock lock(profileLock);
    const auto found = localLogDirs.find(group);
    return found == localLogDirs.end() ? std::nullopt : std::optional(found->second);
}

std::wstring SimpleLocalProfile::getLocalLogDir(const Uri& group)
{
    // Also where no mount has made it yet: a Caskel's log is opened as soon as the Caskel is loaded.
    try {
        Util::makeOwnDirectory(StringHelper::toUtf8(profilePath + L"LocalLog"));
    } catch (const std::filesystem::filesystem_error& error) {
        // As the log itself says of a directory that it can't have.
        throw HALMORA_ERROR(HEC_LocalLogDatabaseError)
            .addParameter("GroupInfoUri", group)
            .addParameter("Description", error.what());
    }
    if (!localLogDirs.contains(group)) {
        localLogDirs[group] = profilePath + L"LocalLog/" + StringHelper::randomId(logDirNameLength) + L'/';
        Util::ScopeGuard forget([&] { localLogDirs.erase(group); });
        writeFile();
        forget.active = false;
    }
    return localLogDirs.at(group);
}

std::shared_ptr<LowLevel::ILowLevelFileSystem> SimpleLocalProfile::getCloudFileSystem() const
{
    return cloudFileSystem;
}

} // namespace Halmora::Simple
