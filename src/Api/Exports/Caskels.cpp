#include "Api/Exports/Conversions.h"

using namespace Halmora;
using namespace Halmora::API;

void kel_init_groups(void)
{
    perform([] { facade().initGroups(); });
}

kel_wstring kel_create_group(kel_wstring name, kel_wstring cloudType)
{
    kel_wstring result{KEL_INVALID_LENGTH, nullptr};
    perform([&] {
        const Uri group = facade().createGroup(makeWString(name), makeWString(cloudType));
        if (group != Uri())
            result = toC(group.toString());
    });
    return result;
}

kel_group kel_get_group(kel_wstring groupUri)
{
    return answer([&] { return facade().getGroup(makeUri(groupUri)); });
}

kel_group_array kel_get_groups(void)
{
    return answer([] { return facade().getGroups(); });
}

void kel_refresh_group(kel_wstring groupUri)
{
    perform([&] { facade().refreshGroup(makeUri(groupUri)); });
}

void kel_leave_group(kel_wstring groupUri)
{
    perform([&] { facade().leaveGroup(makeUri(groupUri)); });
}

int32_t kel_delete_group(kel_wstring groupUri)
{
    return answer([&] { return facade().deleteGroup(makeUri(groupUri)) == HEC_NoError; });
}

void kel_mount_group(kel_wstring groupUri, kel_wstring localPath)
{
    perform([&] { facade().mountGroup(makeUri(groupUri), makeWString(localPath)); });
}

void kel_unmount_group(kel_wstring groupUri)
{
    perform([&] { facade().unmountGroup(makeUri(groupUri)); });
}

int32_t kel_push(kel_wstring localPath)
{
    return answer([&] { return facade().push(makeWString(localPath)); });
}

void kel_add_push_hints(kel_wstring_array localPaths)
{
    perform([&] { facade().addPushHints(toWStringVector(localPaths)); });
}

int32_t kel_push_hints(kel_wstring localPath)
{
    return answer([&] { return facade().pushHints(makeWString(localPath)); });
}

void kel_pull(kel_wstring localPath)
{
    perform([&] { facade().pull(makeWString(localPath)); });
}
