#include "Api/Exports/Conversions.h"

#include <algorithm>

using namespace Halmora;
using namespace Halmora::API;

int32_t kel_invite_user(kel_wstring groupUri, kel_user_permission userAndPermission, kel_wstring password)
{
    return answer([&] {
        return facade().inviteUser(makeUri(groupUri), makePermissionPair(userAndPermission),
                                   makeWString(password)) == HEC_NoError;
    });
}

void kel_remove_pending_user(kel_wstring groupUri, kel_wstring user)
{
    perform([&] { facade().removePendingUser(makeUri(groupUri), makeWString(user)); });
}

int32_t kel_change_permission(kel_wstring groupUri, kel_user_permission userAndPermission)
{
    return answer([&] {
        return facade().changePermission(makeUri(groupUri), makePermissionPair(userAndPermission)) ==
               HEC_NoError;
    });
}

int32_t kel_remove_user(kel_wstring groupUri, kel_wstring user)
{
    return answer([&] { return facade().removeUser(makeUri(groupUri), makeWString(user)) == HEC_NoError; });
}

int32_t kel_handle_messages(void)
{
    return answer([] {
        const auto isNetworkError = [](const HalmoraError& e) {
            return e.code == HEC_LowLevelNetworkConnectionError;
        };
        const Facade::MessageHandlingError result = facade().handleMessages();
        if (std::ranges::any_of(result.children, isNetworkError))
            return KEL_MESSAGES_NETWORK_ERROR;
        return result.parameters.contains(Facade::MessageHandler::waitingParameter) ? KEL_MESSAGES_WAITING
                                                                                    : KEL_MESSAGES_DONE;
    });
}

kel_share_request_array kel_get_share_requests(void)
{
    return answer([] { return facade().getShareRequests(); });
}

int32_t kel_accept_share_request(kel_byte_array invitationId, kel_wstring password)
{
    return answer([&] {
        return facade().acceptShareRequest(makeBytes(invitationId), makeWString(password)) == HEC_NoError;
    });
}

void kel_decline_share_request(kel_byte_array invitationId)
{
    perform([&] { facade().declineShareRequest(makeBytes(invitationId)); });
}

void kel_remove_pending_caskel(kel_byte_array requestId)
{
    perform([&] { facade().removePendingCaskel(makeBytes(requestId)); });
}

kel_user_array kel_get_users(void)
{
    return answer([] { return facade().getUsers(); });
}

kel_wstring_array kel_get_friends(void)
{
    return answer([] { return facade().getFriends(); });
}
