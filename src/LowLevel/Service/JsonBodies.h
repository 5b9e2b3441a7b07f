#pragma once

#include "Util/Bytes.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The JSON documents of docs/protocol.md as plain records. Text is UTF-8, and bytes are hexadecimal text.
//
// A reader takes a missing or null member as empty or 0, and throws `JsonConversionError` for a value of the
// wrong type or out of range.

namespace Halmora::LowLevel::Impl {

class JsonConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// In capitals.
std::string toHex(const SecByteBlock& bytes);
/// Drops a last odd digit; a pair that isn't two digits gives 0.
SecByteBlock fromHex(std::string_view text);

struct ServiceErrorBody {
    std::string errorCode;
    std::int32_t storageErrorCode = 0;
    std::int32_t sqlErrorCode = 0;
};

struct ChallengeReply {
    std::string clientSalt;
    std::string serverNonce;
};

struct RegisterRequest {
    std::string csr;
    std::string clientSalt;
    std::string saltedPassword;
    std::string roamingProfile;
};

struct ServiceMessageBody {
    std::uint64_t messageId = 0;
    std::string recipient;
    std::string sender;
    std::string data;
};

struct UploadResult {
    std::string etag;
    std::int64_t version = 0;
};

/// None is negative.
struct AccountInfo {
    std::int64_t actualBytes = 0;
    std::int64_t maxBytes = 0;
    std::int64_t actualShares = 0;
    std::int64_t maxShares = 0;
};

struct ChangedFile {
    std::string shareName;
    std::string fileName;
    std::string etag;
    std::int64_t version = 0;
};

struct ChangeList {
    /// Missing is not the same as a quota of 0.
    std::optional<AccountInfo> accountInfo;
    std::vector<ChangedFile> changedFiles;
    std::int64_t lastChangestamp = 0;
};

struct permissionRecord {
    std::string email;
    std::int32_t permission = 0;
};

ServiceErrorBody readErrorBody(const Json::Value& json);
ChallengeReply readChallenge(const Json::Value& json);
ServiceMessageBody readServiceMessage(const Json::Value& json);
UploadResult readUploadResult(const Json::Value& json);
AccountInfo readAccountInfo(const Json::Value& json);
ChangedFile readChangedFile(const Json::Value& json);
ChangeList readChangeList(const Json::Value& json);
permissionRecord readPermission(const Json::Value& json);
/// One string, which isn't empty.
std::string readShareName(const Json::Value& json);

/// Reads each element of an array; null stands for an empty one.
template <class Read>
auto readArray(const Json::Value& json, Read read)
{
    if (!json.isNull() && !json.isArray())
        throw JsonConversionError("Expected an array");
    std::vector<decltype(read(json))> elements;
    for (const Json::Value& element : json)
        elements.push_back(read(element));
    return elements;
}

Json::Value writeRegisterRequest(const RegisterRequest& request);
Json::Value writeServiceMessage(const ServiceMessageBody& message);
Json::Value writePermission(const permissionRecord& record);

} // namespace Halmora::LowLevel::Impl
