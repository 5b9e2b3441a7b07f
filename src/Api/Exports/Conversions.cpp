#include "Api/Exports/Conversions.h"

#include "Util/ScopeGuard.h"

#include <algorithm>
#include <limits>

namespace Halmora::API {
namespace {

using Facade::GroupMember;
using Facade::ShareRequest;
using HighLevel::HalmoraUser;

template <class Item>
std::span<const Item> viewOf(const Item* items, std::uint32_t count)
{
    if (!items && count != 0)
        throw HALMORA_ERROR(HEC_NotPermittedOperation)
            .addParameter("Description", "A null pointer was passed.");
    return {items, count};
}

std::uint32_t countOf(std::size_t size)
{
    if (size >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("The result is too large for the C interface.");
    return static_cast<std::uint32_t>(size);
}

// These fill a record that starts as zeros, so that it can be released however far they have got.

void fill(kel_wstring& target, const std::wstring& text)
{
    target = toC(text);
}

void fill(kel_user& target, const HalmoraUser& user)
{
    target.email = toC(user.email);
    target.name = toC(user.name);
}

void fill(kel_user_with_permission& target, const GroupMember& member)
{
    target.email = toC(member.email);
    target.permission = member.permission;
    target.pending = member.pending;
}

void fill(kel_cloud_auth_method& target, const CloudAuthMethod& method)
{
    target.type = toC(method.type);
    target.text = toC(method.text);
}

void fill(kel_share_request& target, const ShareRequest& request)
{
    target.groupName = toC(request.groupName);
    target.groupUri = toC(request.groupUri.toString());
    target.memberCount = static_cast<std::int32_t>(request.memberCount);
    target.inviteNumber = request.inviteNumber;
    target.cloudType = toC(request.cloudType);
    target.senderName = toC(request.senderName);
    target.senderEmail = toC(request.senderEmail);
    target.senderCertificate = toC(request.senderCertificate);
    target.permission = request.permission;
    target.passwordRequired = request.passwordRequired;
    target.requestId = toC(request.requestId);
    target.status = toC(request.status);
}

void fill(kel_group& target, const Group& group);
void fill(kel_cloud& target, const Cloud& cloud);

template <class Array, class Item>
void fill(Array& target, const std::vector<Item>& items)
{
    const std::uint32_t count = countOf(items.size());
    target.items = new std::remove_pointer_t<decltype(target.items)>[count]();
    target.count = count;
    for (std::uint32_t i = 0; i < count; ++i)
        fill(target.items[i], items[i]);
}

void fill(kel_group& target, const Group& group)
{
    target.localId = group.localId;
    target.name = toC(group.name);
    target.uri = toC(group.uri == Uri() ? L"" : group.uri.toString());
    target.cloudType = toC(group.cloudType);
    target.mountPath = toC(group.mountPath);
    fill(target.members, group.members);
    target.status = toC(group.status);
    target.localState = toC(group.localState);
}

void fill(kel_cloud& target, const Cloud& cloud)
{
    target.cloudType = toC(cloud.cloudType);
    target.userName = toC(cloud.userName);
    target.usedBytes = cloud.usedBytes;
    target.maxBytes = cloud.maxBytes;
    target.usedPercent = cloud.usedPercent;
    fill(target.authMethods, cloud.authMethods);
}

template <class Record, class Value>
Record build(const Value& value, void (*release)(Record))
{
    Record record{};
    Util::ScopeGuard unfinished([&] { release(record); });
    fill(record, value);
    unfinished.active = false;
    return record;
}

} // namespace

std::wstring makeWString(kel_wstring text)
{
    const auto characters = viewOf(text.data, text.length);
    const auto isUnicode = [](wchar_t c) { return (c >= 0 && c < 0xD800) || (c > 0xDFFF && c <= 0x10FFFF); };
    if (!std::ranges::all_of(characters, isUnicode))
        throw HALMORA_ERROR(HEC_StringConversionError);
    return {characters.begin(), characters.end()};
}

std::vector<std::wstring> toWStringVector(kel_wstring_array texts)
{
    // These are hints, which are never stored. One odd name must not cost the others their turn.
    std::vector<std::wstring> result;
    for (const kel_wstring text : viewOf(texts.items, texts.count)) {
        const auto characters = viewOf(text.data, text.length);
        result.emplace_back(characters.begin(), characters.end());
    }
    return result;
}

SecByteBlock makeBytes(kel_byte_array bytes)
{
    const auto view = viewOf(bytes.data, bytes.length);
    return {view.data(), view.size()};
}

Uri makeUri(kel_wstring text)
{
    return Uri(makeWString(text));
}

FilePermissionPair makePermissionPair(kel_user_permission permission)
{
    return {makeWString(permission.user), FilePermissionType{permission.permission}};
}

kel_wstring toC(const std::wstring& text)
{
    const kel_wstring result{countOf(text.size()), new wchar_t[text.size() + 1]};
    std::copy_n(text.c_str(), text.size() + 1, result.data);
    return result;
}

kel_byte_array toC(const SecByteBlock& bytes)
{
    const kel_byte_array result{countOf(bytes.size()), new std::uint8_t[bytes.size()]};
    std::ranges::copy(bytes, result.data);
    return result;
}

kel_wstring_array toC(const std::vector<std::wstring>& texts)
{
    return build(texts, kel_free_wstring_array);
}

kel_user_array toC(const std::vector<HalmoraUser>& users)
{
    return build(users, kel_free_user_array);
}

kel_group toC(const Group& group)
{
    return build(group, kel_free_group);
}

kel_group_array toC(const std::vector<Group>& groups)
{
    return build(groups, kel_free_group_array);
}

kel_share_request_array toC(const std::vector<ShareRequest>& requests)
{
    return build(requests, kel_free_share_request_array);
}

kel_cloud_array toC(const std::vector<Cloud>& clouds)
{
    return build(clouds, kel_free_cloud_array);
}

kel_perf_stat toC(const LowLevel::LLFSPerfStat& stats)
{
    return {.uploadsCompleted = stats.uploadsCompleted,
            .bytesUploaded = stats.bytesUploaded,
            .etagConflictsEarly = stats.etagConflictsEarly,
            .etagConflictsAtEnd = stats.etagConflictsAtEnd,
            .bytesLostToEtagConflicts = stats.bytesLostToEtagConflicts,
            .downloadsStarted = stats.downloadsStarted,
            .bytesDownloaded = stats.bytesDownloaded,
            .newFiles = stats.newFiles,
            .sharesCreated = stats.sharesCreated,
            .networkErrors = stats.networkErrors,
            .serviceUnavailable = stats.serviceUnavailable,
            .periodStart = static_cast<std::int32_t>(stats.periodStart),
            .periodEnd = static_cast<std::int32_t>(stats.periodEnd),
            .changeQueries = stats.changeQueries,
            .reserved = stats.reserved};
}

} // namespace Halmora::API
