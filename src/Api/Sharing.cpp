#include "Api/Address.h"
#include "Api/GlobalUserObjects.h"
#include "Facade/GroupInfoTask.h"
#include "Facade/RoamingProfileTransactions.h"
#include "HighLevel/GroupInfo.h"
#include "LowLevel/Service/Credentials.h"
#include "Util/Logging.h"

#include <algorithm>

namespace Halmora::API {
namespace {

using Facade::MessageHandlingError;
using LowLevel::utf8BytesFromWide;

bool isOwnAddress(const Session& session, const std::wstring& email)
{
    return StringHelper::toLowerTrimmed(email) ==
           StringHelper::toLowerTrimmed(session.profileOwner().readLock()->getEmail());
}

/// For what could never be carried out: once queued, it would travel to all the user's machines.
[[noreturn]] void refuse(HalmoraError reason, const Uri& group)
{
    throw Refusal{reason.addParameter("GroupInfoUri", group)};
}

[[noreturn]] void refuse(HalmoraErrorCode code, const Uri& group)
{
    refuse(HALMORA_ERROR_FROM(code), group);
}

/// A Caskel has one owner, whom nobody can make.
void checkGrantable(FilePermissionType permission, const Uri& group)
{
    if (permission < FPT_Reader || permission > FPT_Owner)
        refuse(HEC_UserIdentityEntryUnknownPermission, group);
    if (permission == FPT_Owner) {
        refuse(HALMORA_ERROR(HEC_UserIdentityEntryCantAddOwner)
                   .addParameter("Permission", permission)
                   .addParameter("Description", "A Caskel has one owner: the one who made it"),
               group);
    }
}

HalmoraErrorCode runTask(const Session& session, const Facade::GroupInfoTask& task,
                         const ICanSyncProvider& canSync)
{
    if (!session.profileOwner().readLock()->hasGroup(task.getGroupUri()))
        refuse(HEC_GroupInfoDoesntExist, task.getGroupUri());
    return session.rpTransactions->runGroupInfoTask(task, *session.getMessageService(), canSync);
}

HalmoraErrorCode sendQueuedMessages(const Session& session, const ICanSyncProvider& canSync)
{
    return session.rpTransactions->messageSendTransaction(*session.getMessageService(), canSync).code;
}

} // namespace

decltype(GlobalUserObjects::messageHandlingSignal) GlobalUserObjects::messageHandlingSignal;

HalmoraErrorCode GlobalUserObjects::inviteUser(const Uri& group, const FilePermissionPair& userAndPermission,
                                               const std::wstring& password)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        const auto groupInfo = session.profileOwner().readLock()->getGroupInfo(group);
        if (!groupInfo)
            return HEC_GroupInfoDoesntExist;
        checkGrantable(userAndPermission.permission, group);
        const std::wstring invitee = acceptedAddress(userAndPermission.email);
        if (isOwnAddress(session, invitee))
            refuse(HEC_GroupInfoUserAlreadyExists, group);

        const auto profile = [&](const auto& use) { use(*session.profileOwner().writeLock()); };
        const HalmoraErrorCode code = groupInfo->createInvitation(
            userAndPermission.permission, utf8BytesFromWide(password), profile, invitee);
        return code == HEC_NoError ? sendQueuedMessages(session, facadeCanSyncProvider) : code;
    });
}

HalmoraErrorCode GlobalUserObjects::removeUser(const Uri& group, const std::wstring& user)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        const std::wstring member = acceptedAddress(user);
        if (isOwnAddress(session, member))
            refuse(HEC_GroupInfoCannotDeleteYourself, group);
        return runTask(session, Facade::RemoveFromGroupTask(group, member), facadeCanSyncProvider);
    });
}

HalmoraErrorCode GlobalUserObjects::changePermission(const Uri& group,
                                                     const FilePermissionPair& userAndPermission)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        checkGrantable(userAndPermission.permission, group);
        const FilePermissionPair member{acceptedAddress(userAndPermission.email),
                                        userAndPermission.permission};
        return runTask(session, Facade::ChangeGroupPermissionTask(group, member), facadeCanSyncProvider);
    });
}

HalmoraErrorCode GlobalUserObjects::removePendingUser(const Uri& group, const std::wstring& user)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        return session.rpTransactions->withdrawInvitation(group, acceptedAddress(user),
                                                          facadeCanSyncProvider);
    });
}

std::vector<Facade::ShareRequest> GlobalUserObjects::getShareRequests()
{
    return frame(
        {SharedLock, NeedsUser, FromCallbacksToo}, std::vector<Facade::ShareRequest>(),
        [](const Session& session) { return session.profileOwner().readLock()->listShareRequests(); });
}

HalmoraErrorCode GlobalUserObjects::acceptShareRequest(const SecByteBlock& requestId,
                                                       const std::wstring& password)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        const HalmoraErrorCode code = session.profileOwner().writeLock()->acceptReceivedInvitation(
            requestId, utf8BytesFromWide(password));
        return code == HEC_NoError ? sendQueuedMessages(session, facadeCanSyncProvider) : code;
    });
}

void GlobalUserObjects::declineShareRequest(const SecByteBlock& requestId)
{
    frame({SharedLock, NeedsUser}, [&](const Session& session) {
        session.profileOwner().writeLock()->declineReceivedInvitation(requestId);
        session.rpTransactions->upload();
    });
}

HalmoraErrorCode GlobalUserObjects::removePendingCaskel(const SecByteBlock& requestId)
{
    return frame({SharedLock, NeedsLocalProfile}, HEC_UnknownError, [&](const Session& session) {
        session.profileOwner().writeLock()->cancelPendingRequest(requestId);
        return session.rpTransactions->upload();
    });
}

MessageHandlingError GlobalUserObjects::handleMessages()
{
    const MessageHandlingError failure =
        HALMORA_ERROR(HEC_MessageHandlingError).setChild(HALMORA_ERROR(HEC_UnknownError));
    return frame({SharedLock, NeedsLocalProfile}, failure, [&](const Session& session) {
        Facade::MessageHandler handler;
        handler.progressSignal.connect(messageHandlingSignal);
        return handler.fetchAndHandleMessages(*session.getMessageService(), *session.rpTransactions,
                                              facadeCanSyncProvider);
    });
}

} // namespace Halmora::API
