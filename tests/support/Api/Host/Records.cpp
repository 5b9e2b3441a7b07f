/*
 * Turns the library's C results into JSON, and JSON into C arguments. For a result that owns
 * memory, the `consume` overload for its type converts it through `toJson`, which descends into
 * nested records and arrays, and then passes it to the matching release function of the library.
 * In the other direction, the `Argument` constructors copy text and bytes into buffers of their
 * own, so the C pointers are good only while the object lives. `releaseResultsInPieces` instead
 * frees parts of results one by one.
 */
#include "Records.h"

#include "Library.h"

#include <codecvt>
#include <locale>
#include <stdexcept>
#include <utility>

// Needs a local variable called `json`. `FIELD(user, email)` becomes `json["email"] =
// toJson(user.email)`, so renaming a C field also renames the key that tests read.
#define FIELD(record, name) json[#name] = toJson(record.name)

namespace Halmora::Testing {
namespace {

/// Needs no locale, and lets surrogates through for the test that passes one.
using Utf8 = std::wstring_convert<std::codecvt_utf8<wchar_t>>;

// Keeps the number's own type, so a `bool` becomes true or false and not 1 or 0.
template <class Number>
requires std::is_arithmetic_v<Number> Json::Value toJson(Number number)
{
    return number;
}

// A null pointer becomes JSON's null, while an empty string that has its terminator becomes "".
// The length doesn't count the terminator: for "abc" it is 3, and `data[3]` must be zero.
Json::Value toJson(kel_wstring text)
{
    if (!text.data)
        return {};
    if (text.data[text.length] != L'\0')
        throw std::logic_error("A string has no terminator.");
    return Utf8().to_bytes(text.data, text.data + text.length);
}

// Bytes have no terminator to check and aren't decoded. A null pointer with length 0 gives "", not
// null as for text.
Json::Value toJson(kel_byte_array bytes)
{
    return std::string(bytes.data, bytes.data + bytes.length);
}

// Declared ahead of its body because `kel_group` and `kel_cloud` contain arrays. The body has to
// stay below the record overloads: the C records live in the global namespace, so the template
// finds only the `toJson` overloads that are declared before it.
template <class Array>
requires requires(Array array)
{
    array.items;
}
Json::Value toJson(Array array);

Json::Value toJson(kel_user user)
{
    Json::Value json;
    FIELD(user, email);
    FIELD(user, name);
    return json;
}

Json::Value toJson(kel_user_with_permission member)
{
    Json::Value json;
    FIELD(member, email);
    FIELD(member, permission);
    FIELD(member, pending);
    return json;
}

Json::Value toJson(kel_group group)
{
    Json::Value json;
    FIELD(group, localId);
    FIELD(group, name);
    FIELD(group, uri);
    FIELD(group, cloudType);
    FIELD(group, mountPath);
    FIELD(group, members);
    FIELD(group, status);
    FIELD(group, localState);
    return json;
}

Json::Value toJson(kel_share_request request)
{
    Json::Value json;
    FIELD(request, groupName);
    FIELD(request, groupUri);
    FIELD(request, memberCount);
    FIELD(request, inviteNumber);
    FIELD(request, cloudType);
    FIELD(request, senderName);
    FIELD(request, senderEmail);
    FIELD(request, senderCertificate);
    FIELD(request, permission);
    FIELD(request, passwordRequired);
    FIELD(request, requestId);
    FIELD(request, status);
    return json;
}

Json::Value toJson(kel_cloud_auth_method method)
{
    Json::Value json;
    FIELD(method, type);
    FIELD(method, text);
    return json;
}

Json::Value toJson(kel_cloud cloud)
{
    Json::Value json;
    FIELD(cloud, cloudType);
    FIELD(cloud, userName);
    FIELD(cloud, usedBytes);
    FIELD(cloud, maxBytes);
    FIELD(cloud, usedPercent);
    FIELD(cloud, authMethods);
    return json;
}

template <class Array>
requires requires(Array array)
{
    array.items;
}
Json::Value toJson(Array array)
{
    // Makes a list with a count of 0 come out as [] and not as null.
    Json::Value json(Json::arrayValue);
    for (uint32_t i = 0; i < array.count; ++i)
        json.append(toJson(array.items[i]));
    return json;
}

template <class Record>
Json::Value consume(Record record, void (*release)(Record))
{
    // Has to come before the release, which ends the life of the memory that the record points to.
    // The JSON holds copies.
    Json::Value json = toJson(record);
    release(record);
    return json;
}

/// Releases a part of a result by itself, as a caller does who has kept it.
#define RELEASE_PART(part, function) LIBRARY_FUNCTION(function)(std::exchange(part, {}))

} // namespace

Argument<kel_wstring>::Argument(const Json::Value& json)
{
    if (json.isNull())
        return;
    // The length counts wide characters and not UTF-8 bytes: "hörse" takes six bytes but has
    // length 5. An empty string has length 0, which tells it from null with its
    // `KEL_INVALID_LENGTH`.
    const std::wstring text = Utf8().from_bytes(json.asString());
    characters.assign(text.begin(), text.end());
    length = static_cast<uint32_t>(text.size());
}

Argument<kel_byte_array>::Argument(const Json::Value& json)
{
    if (json.isNull())
        return;
    const std::string text = json.asString();
    bytes.assign(text.begin(), text.end());
    length = static_cast<uint32_t>(text.size());
}

Argument<kel_wstring_array>::Argument(const Json::Value& json)
{
    if (json.isNull())
        return;
    // The items point into the buffers of `texts`, a deque, which leaves its elements in place as
    // it grows at the end. A null among the texts becomes a null string, and an empty list has
    // count 0.
    for (const Json::Value& text : json)
        items.push_back(texts.emplace_back(text));
    count = json.size();
}

Json::Value consume(int32_t number)
{
    return number;
}

Json::Value consume(kel_wstring text)
{
    // Looked up in the loaded library, so the side that allocated the text also frees it, and the
    // release function counts as used.
    return consume(text, LIBRARY_FUNCTION(kel_free_wstring));
}

Json::Value consume(kel_wstring_array texts)
{
    return consume(texts, LIBRARY_FUNCTION(kel_free_wstring_array));
}

Json::Value consume(kel_byte_array bytes)
{
    return consume(bytes, LIBRARY_FUNCTION(kel_free_byte_array));
}

Json::Value consume(kel_user_array users)
{
    return consume(users, LIBRARY_FUNCTION(kel_free_user_array));
}

Json::Value consume(kel_group group)
{
    return consume(group, LIBRARY_FUNCTION(kel_free_group));
}

Json::Value consume(kel_group_array groups)
{
    return consume(groups, LIBRARY_FUNCTION(kel_free_group_array));
}

Json::Value consume(kel_share_request_array requests)
{
    return consume(requests, LIBRARY_FUNCTION(kel_free_share_request_array));
}

Json::Value consume(kel_cloud_array clouds)
{
    return consume(clouds, LIBRARY_FUNCTION(kel_free_cloud_array));
}

// Calls no release function: the fields are only copied.
Json::Value consume(const kel_perf_stat& stats)
{
    Json::Value json;
    FIELD(stats, uploadsCompleted);
    FIELD(stats, bytesUploaded);
    FIELD(stats, etagConflictsEarly);
    FIELD(stats, etagConflictsAtEnd);
    FIELD(stats, bytesLostToEtagConflicts);
    FIELD(stats, downloadsStarted);
    FIELD(stats, bytesDownloaded);
    FIELD(stats, newFiles);
    FIELD(stats, sharesCreated);
    FIELD(stats, networkErrors);
    FIELD(stats, serviceUnavailable);
    FIELD(stats, periodStart);
    FIELD(stats, periodEnd);
    FIELD(stats, changeQueries);
    FIELD(stats, reserved);
    return json;
}

// Takes parts out of four results and frees them separately, and then frees what is left as usual.
// The first group must also have a member, and the first cloud an authentication method.
void releaseResultsInPieces()
{
    const kel_user_array users = LIBRARY_FUNCTION(kel_get_users)();
    const kel_group_array groups = LIBRARY_FUNCTION(kel_get_groups)();
    const kel_share_request_array requests = LIBRARY_FUNCTION(kel_get_share_requests)();
    const kel_cloud_array clouds = LIBRARY_FUNCTION(kel_get_cloud_info)();
    if (users.count == 0 || groups.count == 0 || requests.count == 0 || clouds.count == 0)
        throw std::logic_error("A list is empty.");

    // The exchange leaves an empty record in the list, so that the release of the whole list below
    // doesn't free the same memory again. The lists are const, but the items that they point to
    // can still be changed.
    RELEASE_PART(users.items[0], kel_free_user);
    // From the inside out: the member first, then the array that held it. The other way round,
    // `members` would already be empty and have no first item.
    RELEASE_PART(groups.items[0].members.items[0], kel_free_user_with_permission);
    RELEASE_PART(groups.items[0].members, kel_free_user_with_permission_array);
    RELEASE_PART(requests.items[0], kel_free_share_request);
    RELEASE_PART(clouds.items[0].authMethods.items[0], kel_free_cloud_auth_method);
    RELEASE_PART(clouds.items[0].authMethods, kel_free_cloud_auth_method_array);
    RELEASE_PART(clouds.items[0], kel_free_cloud);
    // The counts of the outer lists haven't changed, so the library's release functions also meet
    // the emptied records here.
    consume(users);
    consume(groups);
    consume(requests);
    consume(clouds);

    // No call returns these two.
    const auto permission = [] { return kel_user_permission{LIBRARY_FUNCTION(kel_rp_get_useremail)(), 0}; };
    LIBRARY_FUNCTION(kel_free_user_permission)(permission());
    // The text inside comes from the library, but the array from `new[]` here, so the library's
    // release function has to match that with `delete[]`.
    LIBRARY_FUNCTION(kel_free_user_permission_array)({1, new kel_user_permission[1]{permission()}});
}

} // namespace Halmora::Testing
