#include "Api/GlobalUserObjects.h"
#include "Facade/RoamingProfileTransactions.h"
#include "Sync/AController.h"
#include "Sync/Disk/Folders.h"
#include "Sync/Disk/IFileSystem.h"
#include "Sync/Disk/LocalFileSystem.h"
#include "Sync/SimpleLocalProfile.h"
#include "Util/Logging.h"
#include "Util/Notifications.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <utility>

namespace Halmora::API {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<Facade::LocalProfile> openLocalProfile(const Session& session, const std::wstring& profileDir)
{
    const SecByteBlock key = session.profileOwner().readLock()->getLocalProfileKey();
    const SecByteBlock salt = session.profileOwner().readLock()->getLocalProfileSalt();
    return std::make_shared<Simple::SimpleLocalProfile>(profileDir, key, salt, session.threadPool,
                                                        session.cloudFileSystem);
}

void connectLocalProfileSignals(Facade::LocalProfile& profile)
{
    profile.groupStateSignal.connect(
        [](const Uri& group, CaskelLocalState state) { caskelStateSignal(group, state); });
}

/// A loaded group keeps its local log. Were that not the one that mounting resets, its records would make a
/// new folder look emptied.
void unloadGroupsWhoseLogHasMoved(const Session& session, const Facade::LocalProfile& earlier)
{
    const std::vector<Uri> groups = session.profileOwner().readLock()->getGroupUris();
    for (const Uri& group : groups) {
        if (earlier.findLocalLogDir(group) == session.localProfile->findLocalLogDir(group))
            continue;
        if (const auto profile = session.profileOwner().writeLock(); profile->hasGroup(group))
            profile->unloadGroupInfo(group);
    }
}

/// A new profile loads its mounts without a word, and the host knows only what it was told of the earlier
/// mounts.
void announceLoadedStates(const Facade::LocalProfile& profile, const std::map<Uri, CaskelLocalState>& shown)
{
    std::map<Uri, CaskelLocalState> states = profile.getMountStates();
    for (const auto& [group, state] : shown)
        states.try_emplace(group, profile.getGroupState(group));
    for (const auto& [group, state] : states) {
        const auto told = shown.find(group);
        if (told == shown.end() || told->second != state)
            caskelStateSignal(group, state);
    }
}

std::vector<Uri> othersMountedAt(const Session& session, const Uri& group, const std::wstring& localPath)
{
    std::vector<Uri> others;
    for (const auto& [mounted, root] : session.localProfile->getMountPaths()) {
        if (mounted != group && Simple::isSameFolder(root, localPath))
            others.push_back(mounted);
    }
    return others;
}

/// Two Caskels in one folder would each hand their files to the members of the other. A Caskel that was left
/// or deleted on another of the user's machines keeps its mount here, though, where it is listed nowhere and
/// would hold the folder for ever. That mount gives way, and its files stay.
void claimFolder(const Session& session, const Uri& group, const std::wstring& localPath)
{
    const std::vector<Uri> others = othersMountedAt(session, group, localPath);
    for (const Uri& other : others) {
        if (session.profileOwner().readLock()->hasGroup(other))
            throw Refusal{HALMORA_ERROR(HEC_LPCaskelAlreadyMounted)
                              .addParameter("GroupInfoUri", group)
                              .addParameter("LocalPath", localPath)};
    }
    for (const Uri& gone : others) {
        HALMORA_LOG(Warning, "Unmounting ", gone, " from ", localPath,
                    ": the Caskel is gone from the profile");
        try {
            session.localProfile->unmount(gone);
        } catch (const T_DerivedHalmoraError<HEC_LPCaskelAlreadyUnmounted>&) {
            // Another call was faster, which frees the folder just as well.
        }
    }
    // Another profile's mount, which this one can't see, holds its folder as firmly.
    try {
        session.localProfile->checkHold(group, localPath);
    } catch (const T_DerivedHalmoraError<HEC_LPCaskelAlreadyMounted>& error) {
        throw Refusal{error};
    }
}

/// Mounting would bring that root back, and its next push would take all its files for deleted.
bool liesInAVanishedRoot(const Session& session, const Uri& group, const std::wstring& localPath)
{
    return std::ranges::any_of(session.localProfile->getMountPaths(), [&](const auto& mount) {
        if (mount.first == group || !Simple::liesWithin(mount.second, localPath))
            return false;
        const auto controller = session.localProfile->getControllerForPath(mount.second);
        return controller && !controller->rootExists();
    });
}

/// Every folder that goes by the hidden folder's name is left out of the push, and the mount's own hidden
/// folder holds its trash and its state.
bool liesInAHiddenFolderOf(const std::wstring& root, const std::wstring& localPath)
{
    if (Simple::liesWithin(root + L'/' + Strategy::hiddenDirName, localPath))
        return true;
    const std::filesystem::path below =
        Simple::resolvedPath(localPath).lexically_relative(Simple::resolvedPath(root));
    if (below.empty() || *below.begin() == "..")
        return false;
    return std::ranges::any_of(below, [](const std::filesystem::path& name) {
        return Strategy::isHiddenDirName(StringHelper::toWideLossy(name.native()));
    });
}

/// A Caskel mounted in another's hidden folder would hand that one's trash to its members and write into its
/// state, and none of its files would reach the other's members. Whichever of the two is mounted first.
bool meetsAHiddenFolder(const Session& session, const std::wstring& localPath)
{
    return std::ranges::any_of(session.localProfile->getMountPaths(), [&](const auto& mount) {
        return liesInAHiddenFolderOf(mount.second, localPath) ||
               liesInAHiddenFolderOf(localPath, mount.second);
    });
}

/// Whether the folder is a hidden folder of a root that a Caskel's mark names, in any letter case: one that
/// holds the mark, or one of the hidden folder's name beside one that does. The mount may be of any profile,
/// or none any more, and the mark is on the disk whether or not the root's volume is there.
bool isMarkedHiddenFolder(const Uri& group, const fs::path& folder)
{
    const Simple::LocalFileSystem disk(L"/");
    const auto holdsMark = [&](const fs::path& path) {
        try {
            return Strategy::AController::holdsMarkLike(
                disk, StringHelper::toWideLossy(path.relative_path().native()), group);
        } catch (const HalmoraError&) {
            // What can't be looked at marks nothing.
            return false;
        }
    };
    return holdsMark(folder) ||
           (Strategy::isHiddenDirName(StringHelper::toWideLossy(folder.filename().native())) &&
            holdsMark(folder.parent_path() / StringHelper::toUtf8(Strategy::hiddenDirName)));
}

/// Whether the folder, or one above it, is a hidden folder of a marked root.
bool liesInAMarkedHiddenFolder(const Uri& group, const std::wstring& localPath)
{
    for (fs::path folder = Simple::resolvedPath(localPath);; folder = folder.parent_path()) {
        if (isMarkedHiddenFolder(group, folder))
            return true;
        if (folder == folder.parent_path())
            return false;
    }
}

using Identities = std::set<std::pair<std::uint64_t, std::uint64_t>>;

/// Whether a folder that a mount holds, of whatever profile, is the folder or lies below it. A folder that is
/// met again, through a bind mount of itself, is entered once.
bool holdsAHeldRoot(const Simple::LocalFileSystem& disk, const std::wstring& relPath, Identities& entered)
{
    if (disk.getStatus(relPath + L'/' + Strategy::rootHoldPath).kind == Strategy::EntryKind::File)
        return true;
    const auto children = disk.getChildren(relPath);
    return children && std::ranges::any_of(*children, [&](const Strategy::DirectoryEntry& child) {
               return child.status && child.status->kind == Strategy::EntryKind::Directory &&
                      entered.insert(child.status->identity()).second &&
                      holdsAHeldRoot(disk, relPath + L'/' + child.name, entered);
           });
}

/// Whether the folder's own hidden folder, in any letter case, would hold a mounted folder.
bool wouldHideAMount(const std::wstring& localPath)
{
    try {
        const Simple::LocalFileSystem folder(localPath);
        const auto children = folder.getChildren(L"");
        Identities entered;
        return children && std::ranges::any_of(*children, [&](const Strategy::DirectoryEntry& child) {
                   return Strategy::isHiddenDirName(child.name) && child.status &&
                          child.status->kind == Strategy::EntryKind::Directory &&
                          holdsAHeldRoot(folder, child.name, entered);
               });
    } catch (const HalmoraError&) {
        // A missing folder hides nothing, and one that can't be read can't be mounted either.
        return false;
    }
}

void checkMount(const Session& session, const Uri& group, const std::wstring& localPath)
{
    if (!localPath.starts_with(L'/') || localPath.find(L'\0') != std::wstring::npos)
        throw Refusal{HALMORA_ERROR(HEC_LPCantCreateController).addParameter("GroupInfoUri", group)};
    // Mounting would refuse the folder as well, but as a fault of the core, logged and reported on each call.
    try {
        session.localProfile->checkFolder(group, localPath);
    } catch (const T_DerivedHalmoraError<HEC_LPCantCreateController>& error) {
        throw Refusal{error};
    }
    if (meetsAHiddenFolder(session, localPath) || liesInAMarkedHiddenFolder(group, localPath) ||
        wouldHideAMount(localPath))
        throw Refusal{
            HALMORA_ERROR(HEC_LPCantCreateController)
                .addParameter("GroupInfoUri", group)
                .addParameter("Description",
                              "The folder lies in a hidden folder of a mount, or a mount in its own")};
    if (!session.profileOwner().readLock()->hasGroup(group))
        throw Refusal{HALMORA_ERROR(HEC_GroupInfoDoesntExist).addParameter("GroupInfoUri", group)};
    claimFolder(session, group, localPath);
    if (liesInAVanishedRoot(session, group, localPath))
        throw Refusal{HALMORA_ERROR(HEC_LPCantCreateController).addParameter("GroupInfoUri", group)};
}

} // namespace

void GlobalUserObjects::lpInit(const std::wstring& profileDir)
{
    frame({ExclusiveLock, NeedsUser}, [&](Session& session) {
        checkProfileDirectory(profileDir);
        session.localProfileDirectory = holdProfileDirectory(profileDir);
        const auto earlier = std::exchange(session.localProfile, openLocalProfile(session, profileDir));
        if (earlier)
            unloadGroupsWhoseLogHasMoved(session, *earlier);
        session.profileOwner().writeLock()->setLocalProfile(session.localProfile);
        connectLocalProfileSignals(*session.localProfile);
        publish(session);
        // Once published, so that a host that asks on the callback hears the same.
        announceLoadedStates(*session.localProfile,
                             earlier ? earlier->getMountStates() : std::exchange(statesAtLogOut, {}));
        // Reported once the rest is done, which needs no file.
        std::exception_ptr saveFailure;
        try {
            session.localProfile->save();
        } catch (const T_DerivedHalmoraError<HEC_LPSaveError>&) {
            saveFailure = std::current_exception();
        }

        CompositeError loggedFailures = HALMORA_ERROR(HEC_CompositeError);
        session.rpTransactions->uploadRpIfNeeded(loggedFailures);
        session.createMessageService();
        if (saveFailure)
            std::rethrow_exception(saveFailure);
    });
}

SecByteBlock GlobalUserObjects::lpGetAdditionaldata(const std::wstring& key)
{
    return frame({SharedLock, NeedsLocalProfile, FromCallbacksToo}, SecByteBlock(),
                 [&](const Session& session) { return session.localProfile->getAdditionalData(key); });
}

void GlobalUserObjects::lpSetAdditionaldata(const std::wstring& key, const SecByteBlock& value)
{
    frame({SharedLock, NeedsLocalProfile, AfterDisposalToo},
          [&](const Session& session) { session.localProfile->setAdditionalData(key, value); });
}

void GlobalUserObjects::lpDeleteAdditionaldata(const std::wstring& key)
{
    frame({SharedLock, NeedsLocalProfile, AfterDisposalToo},
          [&](const Session& session) { session.localProfile->deleteAdditionalData(key); });
}

void GlobalUserObjects::lpSave()
{
    frame({ExclusiveLock, NeedsLocalProfile, AfterDisposalToo},
          [](const Session& session) { session.localProfile->save(); });
}

void GlobalUserObjects::mountGroup(const Uri& group, const std::wstring& localPath)
{
    frame({SharedLock, NeedsLocalProfile}, [&](const Session& session) {
        {
            const std::lock_guard lock(mountMutex);
            if (endingCaskels.contains(group))
                throw Refusal{HALMORA_ERROR(HEC_GroupInfoDoesntExist)
                                  .addParameter("GroupInfoUri", group)
                                  .addParameter("Description", "The Caskel is being left or deleted")};
            checkMount(session, group, localPath);
            session.localProfile->mountGroup(group, localPath);
        }
        changedItemSignal(ChangedItemType::Caskel, group.toString());
    });
}

void GlobalUserObjects::unmountGroup(const Uri& group)
{
    frame({SharedLock, NeedsLocalProfile}, [&](const Session& session) {
        try {
            session.localProfile->unmount(group);
        } catch (const T_DerivedHalmoraError<HEC_LPCaskelAlreadyUnmounted>& error) {
            // The host repeats the call, or another call was faster.
            throw Refusal{error};
        }
        changedItemSignal(ChangedItemType::Caskel, group.toString());
    });
}

} // namespace Halmora::API
