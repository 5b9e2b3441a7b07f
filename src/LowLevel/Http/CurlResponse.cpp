/*
 * Takes in an HTTP reply from libcurl: header lines go into a map, body bytes into memory or, for
 * a streamed download, into a queue. An attempt begins with prepare, which drops what the last one
 * left. The status that writeHeader then records decides where writeBody puts the bytes and how
 * many it accepts. A streamed body leaves through CurlStore::TransferTo2, which pumps the
 * connection when its queue is empty and, for a blocking caller, sleeps to keep to the speed cap.
 */
#include "LowLevel/Http/CurlResponse.h"

#include "LowLevel/Http/Pacing.h"
#include "LowLevel/Http/PlainJson.h"
#include "Util/StringHelper.h"

#include <cryptopp/algparam.h>
#include <json/reader.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace Halmora::LowLevel::Impl {

namespace {

constexpr char connectionParameter[] = "CurlConnection";
/// A small download never waits for the speed cap.
constexpr std::uint64_t unpacedBytes = 64 * 1024;

// Changes A to Z only, whatever the locale, so that "ETag" is stored as "etag", the form that
// header() looks up.
std::string lowered(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    return first == text.npos ? "" : text.substr(first, text.find_last_not_of(space) + 1 - first);
}

} // namespace

bool CurlResponse::isError() const
{
    const bool success = status >= HttpOk && status < HttpMultipleChoices;
    return !success && !isNotModified();
}

int CurlResponse::getWarningCode() const
{
    const std::string_view warning = header("warning");
    const std::string_view word = warning.substr(0, warning.find(' '));
    int code = 0;
    const char* const end = word.data() + word.size();
    // "110 - stale" gives 110. A word with anything after its digits, such as "110x", gives 0, and
    // so does a number too large for an int, which leaves code untouched.
    return std::from_chars(word.data(), end, code).ptr == end ? code : 0;
}

std::wstring CurlResponse::getETag() const
{
    return StringHelper::toWideLossy(header("etag"));
}

std::string_view CurlResponse::header(const std::string& lowerCaseName) const
{
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string_view() : found->second;
}

void CurlResponse::prepare(CurlOptions& options)
{
    headers.clear();
    status = 0;
    tooLong = false;
    enough = false;
    options.set(CURLOPT_WRITEDATA, this).set(CURLOPT_HEADERDATA, this);
}

std::size_t CurlResponse::writeHeader(std::span<const char> line)
{
    const std::string_view text(line.data(), line.size());
    if (text.starts_with("HTTP/")) {
        // What came before this status line was an interim reply.
        headers.clear();
        status = connection()->httpStatus();
    } else if (const std::size_t colon = text.find(':'); colon != text.npos) {
        // The value comes with its line end, which is trimmed off. A header sent twice keeps its
        // last value, and the empty line after the head has no colon and is passed over.
        headers[lowered(text.substr(0, colon))] = trimmed(text.substr(colon + 1));
    }
    return line.size();
}

void CurlDataResponse::prepare(CurlOptions& options)
{
    body.clear();
    CurlResponse::prepare(options);
}

std::size_t valuesIn(std::string_view text)
{
    std::size_t values = 0;
    JsonStrings strings;
    for (const char c : text) {
        if (strings.belongs(c))
            continue;
        if (c == ',' || c == '[' || c == '{')
            ++values;
        else if (c == '/' || c == '\0')
            return std::numeric_limits<std::size_t>::max();
    }
    return values;
}

StrictJsonReader::StrictJsonReader()
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // A reply may be one string or null. Beyond the root, "404 Not Found" is no number, and of a member given
    // twice another reader might take the first. The service puts no byte-order mark in front, and the
    // readers that take a reply as it arrives know none.
    builder["strictRoot"] = false;
    builder["skipBom"] = false;
    reader.reset(builder.newCharReader());
}

StrictJsonReader::~StrictJsonReader() = default;

std::optional<Json::Value> StrictJsonReader::parse(std::string_view text) const
{
    if (!isPlainJson(text))
        return std::nullopt;
    try {
        if (Json::Value value; reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
            return value;
    } catch (const Json::Exception&) {
        // Nested too deeply.
    }
    return std::nullopt;
}

std::optional<Json::Value> parseJson(std::string_view text)
{
    return StrictJsonReader().parse(text);
}

/// What the body may hold, as JSON when it is read so.
JsonBound CurlDataResponse::boundNow() const
{
    if (!isOk())
        return smallJsonReply;
    // Such a body is no JSON, and only an error's is read as such.
    return jsonBound.value_or(JsonBound{maxBodyInMemory, 0});
}

std::size_t CurlDataResponse::writeBody(std::span<const char> bytes)
{
    // The min keeps the subtraction from wrapping. With the 65536 bytes of smallJsonReply and
    // 65000 already held, a chunk of 536 still fits and one of 537 cuts the transfer.
    if (bytes.size() > boundNow().bytes - std::min(body.size(), boundNow().bytes)) {
        tooLong = true;
        return 0;
    }
    body.append(bytes.data(), bytes.size());
    return bytes.size();
}

std::optional<Json::Value> CurlDataResponse::parseBody() const
{
    // The count may be one less than the number of values, so reaching the bound already refuses:
    // "[0,0,0]" holds four values and counts three, which passes a bound of four but not of three.
    // Without readAsJson the bound is zero values, and no body with status 200 passes.
    if (const JsonBound bound = boundNow(); body.size() > bound.bytes || valuesIn(body) >= bound.values)
        return std::nullopt;
    return parseJson(body);
}

// Has to run before anything is read: until then the connection pointer is empty and TransferTo2
// throws. The time that the cap is measured against starts here too.
void CurlStore::StoreInitialize(const CryptoPP::NameValuePairs& parameters)
{
    parameters.GetRequiredParameter("CurlStore", connectionParameter, connection);
    queue.Clear();
    started = std::chrono::steady_clock::now();
    bytesPassedOn = 0;
}

// libcurl applies its cap only between bursts, and on a fast line a burst is more than a megabyte.
void CurlStore::keepToCap() const
{
    if (pacing.bytesPerSecond == 0 || bytesPassedOn <= unpacedBytes)
        return;
    // After 589824 bytes, 524288 of them beyond the free part, the default cap makes 1000 ms due.
    // If 400 ms have gone by since the start, the sleep is about 600 ms; on a slow line the
    // difference is negative and no sleep follows.
    const std::chrono::milliseconds due((bytesPassedOn - unpacedBytes) * 1000 / pacing.bytesPerSecond);
    const auto early = started + due - std::chrono::steady_clock::now();
    sleepInterruptibly(std::chrono::floor<std::chrono::milliseconds>(early));
}

std::size_t CurlStore::Put2(const byte* bytes, std::size_t length, int messageEnd, bool blocking)
{
    return queue.Put2(bytes, length, messageEnd, blocking);
}

bool CurlStore::AnyRetrievable() const
{
    return !queue.IsEmpty() || std::shared_ptr<CurlConnection>(connection)->isStreaming();
}

// Bytes go on as they arrive, so that asking for everything doesn't bring everything into memory.
std::size_t CurlStore::TransferTo2(BufferedTransformation& target, CryptoPP::lword& byteCount,
                                   const std::string& channel, bool blocking)
{
    const std::shared_ptr<CurlConnection> transfer(connection);
    // From here on byteCount is what has been moved. Asked for 100 with 60 queued, a blocking call
    // moves 60 in the first round, then pumps and asks the queue for 40.
    const CryptoPP::lword wanted = std::exchange(byteCount, 0);
    std::size_t blocked = 0;
    do {
        if (queue.IsEmpty())
            transfer->pump(blocking);
        CryptoPP::lword moved = wanted - byteCount;
        blocked = queue.TransferTo2(target, moved, channel, blocking);
        byteCount += moved;
        bytesPassedOn += moved;
        // A caller that doesn't block gets a single round and is not put to sleep.
        if (blocking)
            keepToCap();
    } while (blocking && blocked == 0 && byteCount < wanted && AnyRetrievable());
    return blocked;
}

std::size_t CurlStore::CopyRangeTo2(BufferedTransformation&, CryptoPP::lword&, CryptoPP::lword,
                                    const std::string&, bool) const
{
    throw std::runtime_error("CurlStore::CopyRangeTo2(): not implemented");
}

CurlSourceResponse::CurlSourceResponse(std::weak_ptr<CurlConnection> connection)
    : CurlDataResponse(std::move(connection)), SourceTemplate(nullptr)
{}

void CurlSourceResponse::prepare(CurlOptions& options)
{
    bytesReceived = 0;
    // GetRequiredParameter matches the type as well as the name, so this has to be a weak_ptr, not
    // the shared_ptr that connection() returns.
    m_store.StoreInitialize(CryptoPP::MakeParameters(connectionParameter, std::weak_ptr(connection())));
    CurlDataResponse::prepare(options);
}

std::size_t CurlSourceResponse::writeBody(std::span<const char> bytes)
{
    // The status is known by now, since the head comes before the body. The page of a 404 is thus
    // collected within smallJsonReply and reaches neither the store nor bytesReceived.
    if (!isOk())
        return CurlDataResponse::writeBody(bytes);
    m_store.Put(reinterpret_cast<const byte*>(bytes.data()), bytes.size());
    bytesReceived += bytes.size();
    return bytes.size();
}

} // namespace Halmora::LowLevel::Impl
