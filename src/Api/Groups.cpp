#include "Api/GlobalUserObjects.h"
#include "Facade/RoamingProfile.h"
#include "Facade/RoamingProfileTransactions.h"
#include "HighLevel/GroupInfo.h"
#include "Sync/LocalProfile.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"

#include <boost/thread/exceptions.hpp>

#include <set>

namespace Halmora::API {
namespace {

using Facade::GroupApiStatus;
using Facade::GroupMember;
using HighLevel::HalmoraUser;

Group describeUnmounted(const Session& session, const Uri& uri, const GroupStats& stats,
                        GroupApiStatus status)
{
    return {.localId = stats.localId,
            .name = stats.groupName,
            .uri = uri,
            .cloudType = session.cloudType,
            .status = status};
}

Group describeGroup(const Session& session, const Uri& uri)
{
    Group group{.name = L"Not found", .uri = uri, .cloudType = session.cloudType};
    std::shared_ptr<HighLevel::GroupInfo> groupInfo;
    std::vector<GroupMember> invitees;
    {
        const auto profile = session.profileOwner().readLock();
        group.status = profile->getGroupApiStatus(uri);
        if (profile->hasGroup(uri)) {
            group = describeUnmounted(session, uri, profile->getGroupStats(uri), group.status);
            groupInfo = profile->getGroupInfo(uri);
            invitees = profile->getPendingInvitees(uri);
        }
    }
    group.mountPath = session.localProfile->getMountPath(uri).value_or(L"");
    group.localState = session.localProfile->getGroupState(uri);

    if (groupInfo) {
        for (const auto& [user, permission] : groupInfo->getMemberPermissions())
            group.members.push_back({user.email, user.name, permission, false});
        group.members.insert(group.members.end(), invitees.begin(), invitees.end());
    }
    return group;
}

std::vector<Group> describeGroups(const Session& session)
{
    std::vector<Group> groups;
    const std::vector<Uri> uris = session.profileOwner().readLock()->getGroupUris();
    groups.reserve(uris.size());
    for (const Uri& uri : uris)
        groups.push_back(describeGroup(session, uri));

    const auto profile = session.profileOwner().readLock();
    for (const auto& former : {profile->getDeletedGroups(), profile->getLeftGroups()}) {
        for (const auto& [uri, stats] : former)
            groups.push_back(describeUnmounted(session, uri, stats, profile->getGroupApiStatus(uri)));
    }
    for (const auto& [key, stats] : profile->getCreatingGroups())
        groups.push_back(describeUnmounted(session, stats.groupUri, stats, GroupApiStatus::Creating));
    return groups;
}

std::vector<HalmoraUser> listUsers(const Session& session)
{
    const auto groups = session.profileOwner().readLock()->getGroupInfos();
    const auto invitees = session.profileOwner().readLock()->getAllPendingInvitees();

    std::vector<HalmoraUser> users;
    std::set<std::wstring> listed;
    const auto list = [&](const HalmoraUser& user) {
        if (listed.insert(StringHelper::toLowerTrimmed(user.email)).second)
            users.push_back(user);
    };
    for (const auto& [uri, group] : groups) {
        for (const HalmoraUser& member : group->getMembers())
            list(member);
    }
    for (const GroupMember& invitee : invitees)
        list({invitee.email, invitee.email});
    return users;
}

} // namespace

void GlobalUserObjects::initGroups()
{
    // Shared: giving a Caskel its local log saves the local profile that was found, which a new one must not
    // have replaced by then.
    frame({SharedLock, NeedsLocalProfile},
          [&](const Session& session) { session.rpTransactions->refreshGroupInfos(facadeCanSyncProvider); });
}

Uri GlobalUserObjects::createGroup(const std::wstring& name, const std::wstring& cloudType)
{
    return frame({SharedLock, NeedsLocalProfile}, Uri(), [&](const Session& session) {
        // Its invitations would be turned away by every invitee.
        if (name.size() > Facade::RoamingProfile::maxInvitationTextLength)
            throw Refusal{HALMORA_ERROR(HEC_NotPermittedOperation)
                              .addParameter("Description", "A Caskel's name is too long to be shared")
                              .addParameter("Length", name.size())};
        const Uri parent = cloudRootUri(cloudType).value_or(emptyUri);
        const auto group = session.rpTransactions->createCaskel(name, parent, facadeCanSyncProvider);
        return group ? group->getUriLocked() : emptyUri;
    });
}

HalmoraErrorCode GlobalUserObjects::refreshGroup(const Uri& group)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        return session.rpTransactions->downloadGroupInfoAt(facadeCanSyncProvider, group);
    });
}

HalmoraErrorCode GlobalUserObjects::endCaskel(const Session& session, const Uri& group,
                                              const std::function<HalmoraErrorCode()>& end)
{
    {
        // A mount that has begun ends before the Caskel's end unmounts it, and one that comes later is
        // refused.
        const std::lock_guard lock(mountMutex);
        // A host that repeats the call, or makes it twice at once, finds the Caskel gone or going.
        if (!session.profileOwner().readLock()->hasGroup(group) || !endingCaskels.insert(group).second)
            throw Refusal{HALMORA_ERROR(HEC_GroupInfoDoesntExist).addParameter("GroupInfoUri", group)};
    }
    const Util::ScopeGuard ended([&] {
        const std::lock_guard lock(mountMutex);
        endingCaskels.erase(group);
    });
    return end();
}

void GlobalUserObjects::leaveGroup(const Uri& group)
{
    frame({SharedLock, NeedsLocalProfile}, [&](const Session& session) {
        endCaskel(session, group, [&] { return session.rpTransactions->leaveCaskel(group); });
    });
}

HalmoraErrorCode GlobalUserObjects::deleteGroup(const Uri& group)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        return endCaskel(session, group, [&] { return session.rpTransactions->deleteCaskel(group); });
    });
}

Group GlobalUserObjects::getGroup(const Uri& group)
{
    Group description;
    try {
        runIfAllowed({NoLock, NeedsLocalProfile, FromCallbacksToo},
                     [&](const Session& session) { description = describeGroup(session, group); });
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        HALMORA_LOG(Error, HALMORA_CURRENT_ERROR());
    }
    return description;
}

std::vector<Group> GlobalUserObjects::getGroups()
{
    return frame({SharedLock, NeedsLocalProfile, FromCallbacksToo}, std::vector<Group>(), describeGroups);
}

std::vector<HalmoraUser> GlobalUserObjects::getUsers()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, std::vector<HalmoraUser>(), listUsers);
}

std::vector<std::wstring> GlobalUserObjects::getFriends()
{
    return frame({SharedLock, NeedsUser, FromCallbacksToo}, std::vector<std::wstring>(),
                 [](const Session& session) { return session.profileOwner().readLock()->getFriendEmails(); });
}

} // namespace Halmora::API
