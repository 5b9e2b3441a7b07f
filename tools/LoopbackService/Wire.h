#pragma once

#include "LoopbackService/LoopbackService.h"

#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Reading requests and writing replies. Whatever reads refuses malformed input with "BadInput".

namespace Halmora::Loopback {

namespace Status {
constexpr int ok = 200;
constexpr int notModified = 304;
constexpr int badRequest = 400;
constexpr int forbidden = 403;
constexpr int notFound = 404;
constexpr int methodNotAllowed = 405;
constexpr int conflict = 409;
constexpr int gone = 410;
constexpr int preconditionFailed = 412;
constexpr int insufficientStorage = 507;
} // namespace Status

/// Ends a call before it has changed anything. `what` is the error's name in the reply.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Bytes under ETag control: an object or a roaming profile.
struct Blob {
    std::string bytes;
    std::string etag;
};

/// The quotes belong to the ETag, so a client has to escape it.
std::string newEtag();

std::string toHex(const std::string& bytes);
/// Takes upper-case digits only.
std::string fromHex(const std::string& text);

const std::string& queryText(const Request& request, const std::string& name);
std::uint64_t queryNumber(const Request& request, const std::string& name);
Json::Value jsonBody(const Request& request);
std::string textMember(const Json::Value& object, const std::string& name);
int intMember(const Json::Value& object, const std::string& name);

Reply jsonReply(const Json::Value& value);
Reply errorReply(const std::string& name);
/// A web page, as a proxy or a web server would send it.
Reply pageReply(int status);
/// The bytes with their ETag, or 304 for a client that has them already.
Reply blobReply(const Blob& blob, const std::string& knownEtag = {});

} // namespace Halmora::Loopback
