#include "Api/GlobalUserObjects.h"
#include "Facade/ProfileOwner.h"
#include "Sync/AController.h"
#include "Sync/LocalProfile.h"
#include "Util/Logging.h"

namespace Halmora::API {
namespace {

/// Holds both, so that an unmount meanwhile takes neither away.
struct Mount {
    std::shared_ptr<Strategy::AController> controller;
    std::shared_ptr<HighLevel::GroupInfo> group;
};

/// Null for a Caskel that is broken or not loaded.
std::shared_ptr<HighLevel::GroupInfo> groupToSync(const Facade::RoamingProfile& profile, const Uri& uri)
{
    if (profile.getGroupInfoRecordStatus(uri) == Facade::GRS_Broken)
        return nullptr;
    auto group = profile.getGroupInfo(uri);
    if (!group)
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPGroupInfoNotFound));
    return group;
}

/// A folder that is being deleted may fail the check halfway, as a file that it has just listed goes. The
/// next check finds it further gone.
bool hasVanished(const Strategy::AController& controller)
{
    try {
        return !controller.rootExists();
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>&) {
        return !controller.rootExists();
    }
}

/// The mount with this root, when it can be synced.
std::optional<Mount> resolveMount(const Session& session, const std::wstring& localPath)
{
    // The host pushes and pulls often, so a folder that has come back is soon free for other profiles.
    session.localProfile->releaseEndedHolds();
    Mount mount{session.localProfile->getControllerForPath(localPath)};
    if (!mount.controller)
        return std::nullopt;

    // A folder that has vanished must not be taken for one whose files were all deleted.
    const Uri& uri = mount.controller->getGroupUri();
    if (hasVanished(*mount.controller)) {
        try {
            session.localProfile->unmount(uri);
        } catch (const T_DerivedHalmoraError<HEC_LPCaskelAlreadyUnmounted>&) {
            // Another push or pull of the folder has found it gone first.
        }
        return std::nullopt;
    }

    mount.group = groupToSync(*session.profileOwner().readLock(), uri);
    return mount.group ? std::optional(mount) : std::nullopt;
}

} // namespace

bool GlobalUserObjects::push(const std::wstring& localPath)
{
    return frame({SharedLock, NeedsLocalProfile}, false, [&](const Session& session) {
        const std::optional<Mount> mount = resolveMount(session, localPath);
        return mount && mount->controller->push(mount->group);
    });
}

bool GlobalUserObjects::pushHints(const std::wstring& localPath)
{
    return frame({SharedLock, NeedsLocalProfile}, false, [&](const Session& session) {
        const std::optional<Mount> mount = resolveMount(session, localPath);
        return mount && session.localProfile->pushHintsForPath(mount->group, localPath);
    });
}

void GlobalUserObjects::addPushHints(const std::vector<std::wstring>& localPaths)
{
    frame({SharedLock, NeedsLocalProfile},
          [&](const Session& session) { session.localProfile->addPushHintsForPaths(localPaths); });
}

void GlobalUserObjects::pull(const std::wstring& localPath)
{
    frame({SharedLock, NeedsLocalProfile}, [&](const Session& session) {
        if (const std::optional<Mount> mount = resolveMount(session, localPath))
            mount->controller->pull(mount->group);
    });
}

} // namespace Halmora::API
