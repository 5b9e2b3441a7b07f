/*
 * Converts between JSON documents and plain records, and between bytes and hexadecimal text. The
 * record readers fetch members by name through `read`, which holds the checks of type and range,
 * and return a whole record or throw. They fill records by position, so the calls have to follow
 * the order of the fields.
 */
#include "LowLevel/Service/JsonBodies.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace Halmora::LowLevel::Impl {

namespace {

// A const object yields a null value for a missing name instead of inserting it, which lets `read`
// treat missing and null alike.
const Json::Value& member(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        throw JsonConversionError(std::string("Expected an object with ") + name);
    return object[name];
}

/// The types are checked first, because jsoncpp would turn 5 into "5" and 1.5 into 1, and takes 5.0 and 1e3
/// for integers.
template <class Value>
Value read(const Json::Value& object, const char* name)
{
    const Json::Value& value = member(object, name);
    if (value.isNull())
        return {};
    constexpr bool isInteger = std::is_integral_v<Value>;
    // Both types count, because jsoncpp holds integers beyond the signed 64-bit range, such as
    // 2^63, as `uintValue`.
    const bool isWrittenAsInteger = value.type() == Json::intValue || value.type() == Json::uintValue;
    // `is` checks the range: 3000000000 doesn't fit `std::int32_t` and throws. 5.0 would pass
    // `is`, but its type is `realValue`, so the second test refuses it.
    if (!value.is<Value>() || (isInteger && !isWrittenAsInteger))
        throw JsonConversionError(std::string("Wrong type or range of ") + name);
    return value.as<Value>();
}

std::string readText(const Json::Value& object, const char* name)
{
    return read<std::string>(object, name);
}

// Keeps the rule of `AccountInfo` that no count is negative: -1 becomes 0, while a value of the
// wrong type still throws.
std::int64_t readCount(const Json::Value& object, const char* name)
{
    return std::max<std::int64_t>(read<std::int64_t>(object, name), 0);
}

} // namespace

std::string toHex(const SecByteBlock& bytes)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const byte value : bytes) {
        // The high half comes first: 175 gives 175 / 16 = 10 and 175 % 16 = 15, so "AF".
        text += digits[value / digits.size()];
        text += digits[value % digits.size()];
    }
    return text;
}

SecByteBlock fromHex(std::string_view text)
{
    constexpr int base = 16;
    SecByteBlock bytes(text.size() / 2);
    const char* pair = text.data();
    for (byte& value : bytes) {
        // Comparing the end pointer catches half-read pairs: "7G" stops after the 7, and would
        // otherwise leave 7 in `value`. "ABC" has room for one byte, so only "AB" is read.
        if (std::from_chars(pair, pair + 2, value, base).ptr != pair + 2)
            value = 0;
        pair += 2;
    }
    return bytes;
}

// A code of the wrong type costs the name too, since the throw leaves the caller without a record.
ServiceErrorBody readErrorBody(const Json::Value& json)
{
    return {readText(json, "ErrorCode"), read<std::int32_t>(json, "StorageErrorCode"),
            read<std::int32_t>(json, "SQLErrorCode")};
}

ChallengeReply readChallenge(const Json::Value& json)
{
    return {readText(json, "ClientSalt"), readText(json, "ServerNonce")};
}

ServiceMessageBody readServiceMessage(const Json::Value& json)
{
    return {read<std::uint64_t>(json, "MessageId"), readText(json, "Recipient"), readText(json, "Sender"),
            readText(json, "Data")};
}

UploadResult readUploadResult(const Json::Value& json)
{
    return {readText(json, "ETag"), read<std::int64_t>(json, "Version")};
}

AccountInfo readAccountInfo(const Json::Value& json)
{
    return {readCount(json, "ActualBytes"), readCount(json, "MaxBytes"), readCount(json, "ActualShares"),
            readCount(json, "MaxShares")};
}

ChangedFile readChangedFile(const Json::Value& json)
{
    return {readText(json, "ShareName"), readText(json, "FileName"), readText(json, "ETag"),
            read<std::int64_t>(json, "Version")};
}

ChangeList readChangeList(const Json::Value& json)
{
    ChangeList list{.lastChangestamp = read<std::int64_t>(json, "LastChangestamp")};
    // An empty object still sets `accountInfo`, with four zeros; only a missing or null member
    // leaves it unset.
    if (const Json::Value& account = member(json, "AccountInfo"); !account.isNull())
        list.accountInfo = readAccountInfo(account);
    // One file that can't be read makes the whole list throw.
    if (const Json::Value& files = member(json, "ChangedFiles"); files.isArray())
        list.changedFiles = readArray(files, readChangedFile);
    return list;
}

permissionRecord readPermission(const Json::Value& json)
{
    return {readText(json, "Email"), read<std::int32_t>(json, "Permission")};
}

// Stricter than the member readers: null throws here instead of becoming an empty text.
std::string readShareName(const Json::Value& json)
{
    if (!json.isString() || json.asString().empty())
        throw JsonConversionError("Expected the name of a share");
    return json.asString();
}

Json::Value writeRegisterRequest(const RegisterRequest& request)
{
    Json::Value json;
    json["Csr"] = request.csr;
    json["ClientSalt"] = request.clientSalt;
    json["SaltedPassword"] = request.saltedPassword;
    json["RoamingProfile"] = request.roamingProfile;
    return json;
}

// The names are those that `readServiceMessage` looks up, so a written message reads back the
// same. Change a name in both.
Json::Value writeServiceMessage(const ServiceMessageBody& message)
{
    Json::Value json;
    json["MessageId"] = message.messageId;
    json["Recipient"] = message.recipient;
    json["Sender"] = message.sender;
    json["Data"] = message.data;
    return json;
}

Json::Value writePermission(const permissionRecord& record)
{
    Json::Value json;
    json["Email"] = record.email;
    json["Permission"] = record.permission;
    return json;
}

} // namespace Halmora::LowLevel::Impl
