/*
 * Turns a request into options of a libcurl handle and feeds its body. A `prepare` that adds
 * headers does so before calling its base, which makes the list from the map, and sets its own
 * options afterwards. A sink request is filled while it is being sent: `Put2` queues bytes and
 * pumps the connection, libcurl fetches them through `readBody`, and an empty queue pauses the
 * transfer until the next pump resumes it.
 */
#include "LowLevel/Http/CurlRequest.h"

#include "Util/StringHelper.h"

#include <json/writer.h>

#include <utility>

namespace Halmora::LowLevel::Impl {

namespace {
constexpr char octetStream[] = "application/octet-stream";
}

CurlRequest::CurlRequest(std::weak_ptr<CurlConnection> connection, std::string url)
    : CurlWorker(std::move(connection)), url(std::move(url))
{}

void CurlRequest::setUserAgent(std::wstring_view versionText, std::wstring_view versionId)
{
    headers["User-Agent"] = "Kelvara/" + StringHelper::toUtf8(versionText) + " (Windows; " +
                            StringHelper::toUtf8(versionId) + ")";
}

void CurlRequest::prepare(CurlOptions& options)
{
    headerList.reset();
    for (const auto& [name, value] : headers) {
        const std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* const head = curl_slist_append(headerList.get(), line.c_str());
        if (!head)
            throw std::bad_alloc();
        // Later appends return the same head, and resetting to it would free the list.
        if (!headerList)
            headerList.reset(head);
    }
    options.set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_HTTPHEADER, headerList.get())
        .set(CURLOPT_READDATA, this);
}

void CurlGetRequest::prepare(CurlOptions& options)
{
    CurlRequest::prepare(options);
    options.set(CURLOPT_HTTPGET, 1L);
}

void CurlPostRequest::prepare(CurlOptions& options)
{
    // Waiting for "100 Continue" would cost a round trip, or a second where it never comes.
    headers["Expect"] = "";
    CurlRequest::prepare(options);
    options.set(CURLOPT_POST, 1L);
}

void CurlPostDataRequest::prepare(CurlOptions& options)
{
    CurlPostRequest::prepare(options);
    // libcurl doesn't copy the body, so it must stay unchanged until the transfer ends. An empty
    // one still needs a pointer, since null would make libcurl turn to `readBody`.
    options.set(CURLOPT_POSTFIELDS, body.empty() ? "" : asText(body).data())
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

void CurlPostBytesRequest::setBytes(const SecByteBlock& bytes)
{
    body = bytes;
    headers["Content-Type"] = octetStream;
}

void CurlPostJsonRequest::setJson(const Json::Value& value)
{
    body = toBytes(Json::FastWriter().write(value));
    headers["Content-Type"] = "application/json";
}

void CurlPostSinkRequest::prepare(CurlOptions& options)
{
    // Drops whatever was put earlier, so puts have to follow `perform`.
    IsolatedInitialize(CryptoPP::g_nullNameValuePairs);
    paused = false;

    headers["Content-Type"] = octetStream;
    headers["Transfer-Encoding"] = "chunked";
    headers["Accept"] = "";
    CurlPostRequest::prepare(options);
    // Without a body in memory libcurl asks `readBody`, whatever an earlier request set on the
    // handle.
    options.set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr))
        .set(CURLOPT_POSTFIELDSIZE, -1L)
        .set(CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_ALLOW_BEAST});
}

std::size_t CurlPostSinkRequest::readBody(std::span<char> buffer)
{
    // Giving nothing would end the body, and the service would store a cut object.
    if (queue.IsEmpty() && !inputEnded) {
        paused = true;
        return CURL_READFUNC_PAUSE;
    }
    return queue.Get(reinterpret_cast<byte*>(buffer.data()), buffer.size());
}

void CurlPostSinkRequest::IsolatedInitialize(const CryptoPP::NameValuePairs&)
{
    queue.Clear();
    bytesPut = 0;
    inputEnded = false;
}

std::size_t CurlPostSinkRequest::Put2(const byte* bytes, std::size_t length, int messageEnd, bool blocking)
{
    queue.Put(bytes, length);
    bytesPut += length;
    inputEnded = inputEnded || messageEnd != 0;

    const auto transfer = connection();
    // With 20000 bytes waiting, a blocking put pumps until fewer than 16372 are left, and a
    // non-blocking one pumps once. After a message end the loop runs until the transfer is over.
    while (transfer->isStreaming() && (inputEnded || queue.CurrentSize() >= pumpThreshold)) {
        const bool wait = blocking || inputEnded;
        pumpOnce(*transfer, wait);
        if (!wait)
            break;
    }
    return 0;
}

bool CurlPostSinkRequest::IsolatedFlush(bool /*hardFlush*/, bool /*blocking*/)
{
    const auto transfer = connection();
    // A failure makes the connection idle, which ends the loop even with bytes left.
    while (transfer->isStreaming() && !queue.IsEmpty())
        pumpOnce(*transfer, true);
    return transfer->status().isError();
}

void CurlPostSinkRequest::pumpOnce(CurlConnection& connection, bool wait)
{
    // Cleared before the transfer goes on, because `readBody` may set it again.
    if (std::exchange(paused, false))
        connection.resume();
    connection.pump(wait);
}

} // namespace Halmora::LowLevel::Impl
