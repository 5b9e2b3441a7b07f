#pragma once

#include "LowLevel/Http/CurlWorker.h"
#include "Util/Bytes.h"

#include <cryptopp/filters.h>
#include <cryptopp/queue.h>
#include <json/value.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace Halmora::LowLevel::Impl {

/// The longest reply body that is kept in memory: a JSON answer, an error's body, a list of messages or a
/// whole object such as the roaming profile. Far more than any of them holds, and a bound on what a broken or
/// hostile service can make us allocate. Streamed objects have no such bound: they are passed on as they
/// arrive.
inline constexpr std::size_t maxBodyInMemory = std::size_t{64} << 20;

/// What the body of a reply may hold to be read as JSON. The parser builds a node of some fifty bytes for
/// each value, so "[0,0,...]" would cost it twenty-five times its length: each call's reply is bounded by
/// what the call can legitimately return, and its values are counted before it is parsed.
struct JsonBound {
    std::size_t bytes;
    std::size_t values;
};

/// An error's body, or any other reply of a few members.
inline constexpr JsonBound smallJsonReply{std::size_t{64} << 10, 1024};

/// Tells which characters of a JSON text belong to its strings, as it goes through them.
class JsonStrings {
public:
    /// True for a character of a string, its quotes included.
    bool belongs(char c)
    {
        if (!open)
            return open = c == '"';
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            open = false;
        return true;
    }
    bool isOpen() const { return open; }

private:
    bool open = false;
    bool escaped = false;
};

/// At least the number of values in the JSON text, less one: the commas and openings outside strings. The
/// service writes no comments, and jsoncpp's reader takes one after a value even when told to take none,
/// where it could hide a string's quote from this count; it also takes a zero byte for the end of the text.
/// So a text with a slash or a zero byte outside its strings counts as more than any bound.
std::size_t valuesIn(std::string_view text);

/// Reads JSON as the service writes it, and nothing else (see `isPlainJson`). One thread at a time may use
/// it, for any number of texts.
class StrictJsonReader {
public:
    StrictJsonReader();
    ~StrictJsonReader();

    /// Nothing when the text isn't one JSON value.
    std::optional<Json::Value> parse(std::string_view text) const;

private:
    std::unique_ptr<Json::CharReader> reader;
};

/// For a text or two; a reader costs more than a short text.
std::optional<Json::Value> parseJson(std::string_view text);

enum HttpStatus : int {
    HttpOk = 200,
    HttpMultipleChoices = 300,
    HttpNotModified = 304,
    HttpBadRequest = 400,
    HttpForbidden = 403,
    HttpNotFound = 404,
    HttpInternalServerError = 500,
    HttpServiceUnavailable = 503
};

/// The head of a reply.
class ICurlHttpResponse {
public:
    virtual ~ICurlHttpResponse() = default;

    /// 0 until it is known.
    virtual int getStatus() const = 0;
    /// Whether the status is anything but a success. A redirection is an error too: it is never followed.
    virtual bool isError() const = 0;
    /// The number at the start of the header "Warning"; 0 without one.
    virtual int getWarningCode() const = 0;
    /// Whether the transfer was cut because the body that was to be kept in memory grew too long.
    virtual bool isTooLong() const = 0;
    /// Whether the reader of the body cut the transfer because it had all that it wanted.
    virtual bool hasEnough() const = 0;

    bool isOk() const { return getStatus() == HttpOk; }
};

/// A reply whose body may be JSON.
class ICurlJsonResponse : public virtual ICurlHttpResponse {
public:
    /// Nothing when the body isn't JSON.
    virtual std::optional<Json::Value> getJson() const = 0;
};

class CurlResponse : public CurlWorker, public virtual ICurlHttpResponse {
public:
    using CurlWorker::CurlWorker;

    /// For a download that names the version it holds, where 304 is an answer and no error. To a request
    /// that names none, 304 says nothing: it stays an error.
    void acceptNotModified() { notModifiedAccepted = true; }
    /// Whether the version that the request named is still the current one.
    bool isNotModified() const { return status == HttpNotModified && notModifiedAccepted; }

    int getStatus() const override { return status; }
    bool isError() const override;
    int getWarningCode() const override;
    bool isTooLong() const override { return tooLong; }
    bool hasEnough() const override { return enough; }
    /// Empty when there is none.
    std::wstring getETag() const;

    void prepare(CurlOptions& options) override;
    /// libcurl's callbacks. Both return the number of bytes taken; fewer than were given fail the transfer.
    std::size_t writeHeader(std::span<const char> line);
    virtual std::size_t writeBody(std::span<const char> bytes) = 0;

protected:
    bool tooLong = false;
    bool enough = false;

private:
    std::string_view header(const std::string& lowerCaseName) const;

    std::map<std::string, std::string> headers;
    int status = 0;
    bool notModifiedAccepted = false;
};

/// Discards the body.
class CurlEmptyResponse : public CurlResponse {
public:
    using CurlResponse::CurlResponse;

    std::size_t writeBody(std::span<const char> bytes) override { return bytes.size(); }
};

/// Collects the body in memory, up to `maxBodyInMemory` bytes, or for a reply that is read as JSON up to its
/// bound; a longer one cuts the transfer. The body of an error is read as JSON within `smallJsonReply`.
class CurlDataResponse : public CurlResponse {
public:
    using CurlResponse::CurlResponse;

    SecByteBlock getBytes() const { return toBytes(body); }
    /// For a reply whose successful body is JSON.
    void readAsJson(JsonBound bound) { jsonBound = bound; }

    void prepare(CurlOptions& options) override;
    std::size_t writeBody(std::span<const char> bytes) override;

protected:
    std::optional<Json::Value> parseBody() const;

private:
    JsonBound boundNow() const;

    std::string body;
    /// Null for a body that is kept as it is.
    std::optional<JsonBound> jsonBound;
};

/// The body of a download on its way: asking for bytes pumps the transfer. It holds no message, because only
/// the owner can tell a complete body from one that broke off.
class CurlStore : public CryptoPP::Store {
public:
    /// Empties the store. Needs the parameter "CurlConnection", a weak pointer.
    void StoreInitialize(const CryptoPP::NameValuePairs& parameters) override;

    std::size_t Put2(const byte* bytes, std::size_t length, int messageEnd, bool blocking) override;
    /// True as long as more may arrive.
    bool AnyRetrievable() const override;
    unsigned NumberOfMessages() const override { return 0; }

    std::size_t TransferTo2(BufferedTransformation& target, CryptoPP::lword& byteCount,
                            const std::string& channel, bool blocking) override;
    /// Throws: a stream can't be looked into.
    std::size_t CopyRangeTo2(BufferedTransformation& target, CryptoPP::lword& begin, CryptoPP::lword end,
                             const std::string& channel, bool blocking) const override;

private:
    void keepToCap() const;

    CryptoPP::ByteQueue queue;
    std::weak_ptr<CurlConnection> connection;
    std::chrono::steady_clock::time_point started;
    std::uint64_t bytesPassedOn = 0;
};

/// Yields the body of a reply with status 200 as a source. Any other body is no part of the object, and is
/// collected in memory.
class CurlSourceResponse : public CurlDataResponse, public CryptoPP::SourceTemplate<CurlStore> {
public:
    explicit CurlSourceResponse(std::weak_ptr<CurlConnection> connection);

    void prepare(CurlOptions& options) override;
    bool isSimple() const override { return false; }
    std::size_t writeBody(std::span<const char> bytes) override;

    std::uint64_t bytesReceived = 0;
};

/// Reads as JSON what `Response` has collected.
template <class Response>
class WithJson : public Response, public ICurlJsonResponse {
public:
    using Response::Response;

    std::optional<Json::Value> getJson() const override { return this->parseBody(); }
};

using CurlJsonDataResponse = WithJson<CurlDataResponse>;
using CurlJsonSourceResponse = WithJson<CurlSourceResponse>;

} // namespace Halmora::LowLevel::Impl
