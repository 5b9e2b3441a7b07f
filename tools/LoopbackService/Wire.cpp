#include "LoopbackService/Wire.h"

#include "LoopbackService/Crypto.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <sstream>
#include <string_view>

namespace Halmora::Loopback {

namespace {

constexpr std::string_view hexDigits = "0123456789ABCDEF";

void requireWellFormed(bool wellFormed)
{
    if (!wellFormed)
        throw Refusal("BadInput");
}

int statusOf(const std::string& errorName)
{
    static const std::map<std::string, int> statuses = {
        {"Forbidden", Status::forbidden},
        {"UserNotExisting", Status::notFound},
        {"ContainerNotExists", Status::notFound},
        {"FileNotExists", Status::notFound},
        {"UserAlreadyRegistered", Status::conflict},
        {"UserInWrongState", Status::conflict},
        {"FileDeleted", Status::gone},
        {"EtagError", Status::preconditionFailed},
        {"BytesQuotaReached", Status::insufficientStorage},
        {"ContainerQuotaReached", Status::insufficientStorage},
    };
    const auto found = statuses.find(errorName);
    return found == statuses.end() ? Status::badRequest : found->second;
}

} // namespace

std::string newEtag()
{
    return "\"0x" + toHex(randomBytes(8)) + "\"";
}

std::string toHex(const std::string& bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 0xF];
    }
    return text;
}

std::string fromHex(const std::string& text)
{
    requireWellFormed(text.size() % 2 == 0 && text.find_first_not_of(hexDigits) == std::string::npos);
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes += static_cast<char>(hexDigits.find(text[i]) << 4 | hexDigits.find(text[i + 1]));
    return bytes;
}

const std::string& queryText(const Request& request, const std::string& name)
{
    requireWellFormed(request.query.contains(name));
    return request.query.at(name);
}

std::uint64_t queryNumber(const Request& request, const std::string& name)
{
    const std::string& text = queryText(request, name);
    const char* const end = text.data() + text.size();
    std::uint64_t number = 0;
    const auto result = std::from_chars(text.data(), end, number);
    requireWellFormed(result.ec == std::errc() && result.ptr == end);
    return number;
}

Json::Value jsonBody(const Request& request)
{
    const auto type = request.headers.find("Content-Type");
    requireWellFormed(type != request.headers.end() && type->second == "application/json");

    Json::CharReaderBuilder reader;
    reader["failIfExtra"] = true;
    std::istringstream text(request.body);
    Json::Value value;
    requireWellFormed(Json::parseFromStream(reader, text, &value, nullptr));
    return value;
}

std::string textMember(const Json::Value& object, const std::string& name)
{
    requireWellFormed(object.isObject() && object[name].isString());
    return object[name].asString();
}

int intMember(const Json::Value& object, const std::string& name)
{
    requireWellFormed(object.isObject() && object[name].isInt());
    return object[name].asInt();
}

Reply jsonReply(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return {Status::ok, Json::writeString(writer, value), {{"Content-Type", "application/json"}}};
}

Reply errorReply(const std::string& name)
{
    Json::Value error;
    error["ErrorCode"] = name;
    error["StorageErrorCode"] = 0;
    error["SQLErrorCode"] = 0;
    Reply reply = jsonReply(error);
    reply.status = statusOf(name);
    return reply;
}

Reply pageReply(int status)
{
    return {status, "<html>Status " + std::to_string(status) + "</html>", {{"Content-Type", "text/html"}}};
}

Reply blobReply(const Blob& blob, const std::string& knownEtag)
{
    if (knownEtag == blob.etag)
        return {Status::notModified, {}, {{"ETag", blob.etag}}};
    return {Status::ok, blob.bytes, {{"ETag", blob.etag}, {"Content-Type", "application/octet-stream"}}};
}

} // namespace Halmora::Loopback
