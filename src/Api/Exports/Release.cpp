#include "Api/halmora.h"

namespace {

template <class Array, class Item>
void freeArray(Array array, void (*freeItem)(Item))
{
    for (uint32_t i = 0; array.items && i < array.count; ++i)
        freeItem(array.items[i]);
    delete[] array.items;
}

} // namespace

void kel_free_wstring(kel_wstring text)
{
    delete[] text.data;
}

void kel_free_wstring_array(kel_wstring_array texts)
{
    freeArray(texts, kel_free_wstring);
}

void kel_free_byte_array(kel_byte_array bytes)
{
    delete[] bytes.data;
}

void kel_free_user(kel_user user)
{
    kel_free_wstring(user.email);
    kel_free_wstring(user.name);
}

void kel_free_user_array(kel_user_array users)
{
    freeArray(users, kel_free_user);
}

void kel_free_user_permission(kel_user_permission permission)
{
    kel_free_wstring(permission.user);
}

void kel_free_user_permission_array(kel_user_permission_array permissions)
{
    freeArray(permissions, kel_free_user_permission);
}

void kel_free_user_with_permission(kel_user_with_permission member)
{
    kel_free_wstring(member.email);
}

void kel_free_user_with_permission_array(kel_user_with_permission_array members)
{
    freeArray(members, kel_free_user_with_permission);
}

void kel_free_group(kel_group group)
{
    kel_free_wstring(group.name);
    kel_free_wstring(group.uri);
    kel_free_wstring(group.cloudType);
    kel_free_wstring(group.mountPath);
    kel_free_user_with_permission_array(group.members);
}

void kel_free_group_array(kel_group_array groups)
{
    freeArray(groups, kel_free_group);
}

void kel_free_share_request(kel_share_request request)
{
    kel_free_wstring(request.groupName);
    kel_free_wstring(request.groupUri);
    kel_free_wstring(request.cloudType);
    kel_free_wstring(request.senderName);
    kel_free_wstring(request.senderEmail);
    kel_free_byte_array(request.senderCertificate);
    kel_free_byte_array(request.requestId);
}

void kel_free_share_request_array(kel_share_request_array requests)
{
    freeArray(requests, kel_free_share_request);
}

void kel_free_cloud_auth_method(kel_cloud_auth_method method)
{
    kel_free_wstring(method.text);
}

void kel_free_cloud_auth_method_array(kel_cloud_auth_method_array methods)
{
    freeArray(methods, kel_free_cloud_auth_method);
}

void kel_free_cloud(kel_cloud cloud)
{
    kel_free_wstring(cloud.cloudType);
    kel_free_wstring(cloud.userName);
    kel_free_cloud_auth_method_array(cloud.authMethods);
}

void kel_free_cloud_array(kel_cloud_array clouds)
{
    freeArray(clouds, kel_free_cloud);
}
