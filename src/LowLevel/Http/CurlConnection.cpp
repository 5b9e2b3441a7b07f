#include "LowLevel/Http/CurlConnection.h"

#include "LowLevel/Http/CurlCredentials.h"
#include "LowLevel/Http/CurlRequest.h"
#include "LowLevel/Http/CurlResponse.h"
#include "LowLevel/Http/Pacing.h"
#include "Util/Lifetime.h"
#include "Util/ScopeGuard.h"

#include <boost/thread/interruption.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <optional>
#include <string>

namespace Halmora::LowLevel::Impl {

namespace {

constexpr long connectTimeoutSeconds = 60;
/// A transfer that stays below this speed for this long has failed. There is no limit on its total time.
constexpr long stalledBytesPerSecond = 10;
constexpr long stalledSeconds = 60;
/// Also how long an interruption can go unnoticed.
constexpr int maxWaitMs = 200;

/// The process-wide state of libcurl and OpenSSL.
class Libraries : Util::NotCopyable {
public:
    /// OpenSSL's own exit handler would free its state while our globals still hold keys and run transfers.
    Libraries() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

    ~Libraries()
    {
        if (curlInitialized)
            curl_global_cleanup();
    }

    void initializeCurl()
    {
        std::call_once(once, [this] { curlInitialized = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
    }

private:
    std::once_flag once;
    bool curlInitialized = false;
};

HALMORA_DESTROYED_LAST Libraries libraries;

/// Hands a callback of libcurl to its worker. An exception must not unwind through C, so it fails the
/// transfer.
template <class Worker, auto Callback, std::size_t Failure>
std::size_t trampoline(char* data, std::size_t size, std::size_t count, void* worker) noexcept
{
    try {
        return (static_cast<Worker*>(worker)->*Callback)({data, size * count});
    } catch (...) {
        return Failure;
    }
}

/// The host of the URL that a handshake is for: a name, or an address without the brackets of IPv6.
std::optional<std::string> hostDialled(CURL* handle)
{
    const char* url = nullptr;
    const Owned<CURLU, curl_url_cleanup> parts(curl_url());
    char* host = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url || !parts ||
        curl_url_set(parts.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
        curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return std::nullopt;
    const Owned<char, curl_free> owned(host);
    const std::string_view name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return std::string(name.substr(1, name.size() - 2));
    return std::string(name);
}

/// libcurl checks the server's name only after the handshake, when the client has already shown its
/// certificate, which names the user, and signed for it. So the handshake checks it first, and ends before
/// the client shows anything to a server that has a trusted certificate under another name.
CURLcode expectServerDialled(CURL* handle, SSL_CTX* context)
{
    const std::optional<std::string> host = hostDialled(handle);
    if (!host || host->empty())
        return CURLE_URL_MALFORMAT;
    X509_VERIFY_PARAM* const expected = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(expected, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool set = X509_VERIFY_PARAM_set1_ip_asc(expected, host->c_str()) == 1 ||
                     X509_VERIFY_PARAM_set1_host(expected, host->data(), host->size()) == 1;
    ERR_clear_error();
    return set ? CURLE_OK : CURLE_SSL_CONNECT_ERROR;
}

} // namespace

std::shared_ptr<CurlConnection> newCurlConnection()
{
    libraries.initializeCurl();
    return std::make_shared<CurlConnection>(CurlConnection::Initialized());
}

CurlConnection::CurlConnection(Initialized) : multi(curl_multi_init()), easy(curl_easy_init())
{
    constexpr const char* none = nullptr;
    CurlOptions options(easy.get());

    options.set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1})
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_SSL_CTX_FUNCTION, &sslContextCallback)
        .set(CURLOPT_SSL_CTX_DATA, this);

    // Otherwise libcurl adds the system's authorities to ours, after the callback.
    options.set(CURLOPT_CAINFO, none).set(CURLOPT_CAPATH, none).set(CURLOPT_CA_CACHE_TIMEOUT, 0L);

    options.set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1})
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        .set(CURLOPT_READFUNCTION, &trampoline<CurlRequest, &CurlRequest::readBody, CURL_READFUNC_ABORT>)
        .set(CURLOPT_HEADERFUNCTION, &trampoline<CurlResponse, &CurlResponse::writeHeader, 0>)
        .set(CURLOPT_WRITEFUNCTION, &trampoline<CurlResponse, &CurlResponse::writeBody, 0>);

    options.set(CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds)
        .set(CURLOPT_LOW_SPEED_LIMIT, stalledBytesPerSecond)
        .set(CURLOPT_LOW_SPEED_TIME, stalledSeconds)
        .set(CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t{pacing.bytesPerSecond})
        .set(CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t{pacing.bytesPerSecond});

    lastStatus = options.status;
}

CurlConnection::~CurlConnection()
{
    finish();
}

CurlStatus CurlConnection::setServerCertAuthority(std::shared_ptr<const CurlServerCertAuthority> authority)
{
    serverCertAuthority = std::move(authority);
    return install(*serverCertAuthority);
}

CurlStatus CurlConnection::setClientCert(std::shared_ptr<const CurlClientCert> certificate)
{
    clientCert = std::move(certificate);
    return install(*clientCert);
}

/// An earlier failure of the set-up stays: it may have left the verification incomplete.
CurlStatus CurlConnection::install(const CurlCredentials& credentials)
{
    if (!lastStatus.isError())
        lastStatus = credentials.applyToHandle(easy.get());
    return lastStatus;
}

CURLcode CurlConnection::sslContextCallback(CURL* handle, void* context, void* connection)
{
    const auto apply = [context](const CurlCredentials* credentials) {
        return credentials ? credentials->applyToSslCtx(static_cast<SSL_CTX*>(context)) : CURLE_OK;
    };
    const auto& self = *static_cast<const CurlConnection*>(connection);
    CURLcode result = expectServerDialled(handle, static_cast<SSL_CTX*>(context));
    if (result == CURLE_OK)
        result = apply(self.serverCertAuthority.get());
    return result == CURLE_OK ? apply(self.clientCert.get()) : result;
}

CurlStatus CurlConnection::perform(std::shared_ptr<CurlRequest> newRequest,
                                   std::shared_ptr<CurlResponse> newResponse)
{
    // The last status belongs to the transfer that is under way.
    if (currentState != State::Idle)
        return {.ownCode = CurlStatus::OwnCode::Busy};

    request = std::move(newRequest);
    response = std::move(newResponse);
    CurlOptions options(easy.get());
    request->prepare(options);
    response->prepare(options);

    lastStatus = options.status;
    if (!lastStatus.isError())
        lastStatus.multiCode = curl_multi_add_handle(multi.get(), easy.get());
    if (lastStatus.isError())
        return lastStatus;

    return request->isSimple() && response->isSimple() ? runToEnd() : startStream();
}

// Not `curl_easy_perform`, which couldn't be interrupted.
CurlStatus CurlConnection::runToEnd()
{
    currentState = State::Blocking;
    const Util::ScopeGuard detachWhenInterrupted([this] { finish(); });
    while (currentState == State::Blocking)
        pump(true);
    return lastStatus;
}

CurlStatus CurlConnection::startStream()
{
    currentState = State::Streaming;
    pump(false);

    // How far one step gets is a matter of luck, which mustn't decide whether a request is sent twice.
    long requestBytes = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &requestBytes);
    return requestBytes > 0 ? CurlStatus() : lastStatus;
}

CurlStatus CurlConnection::pump(bool wait)
{
    if (currentState == State::Idle)
        return lastStatus;

    if (wait) {
        // Wakes for libcurl's own timers too, such as that of the speed cap, so the loop neither spins nor
        // lags.
        lastStatus.multiCode = curl_multi_poll(multi.get(), nullptr, 0, maxWaitMs, nullptr);
        boost::this_thread::interruption_point();
    }

    if (requestsAreAborted())
        lastStatus.easyCode = CURLE_ABORTED_BY_CALLBACK;

    int running = 0;
    if (!lastStatus.isError())
        lastStatus.multiCode = curl_multi_perform(multi.get(), &running);
    if (!lastStatus.isError())
        lastStatus = readMessages();
    return lastStatus.isError() || running == 0 ? finish() : lastStatus;
}

CurlStatus CurlConnection::readMessages()
{
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            return {.ownCode = CurlStatus::OwnCode::UnknownMessage};
        if (message->data.result != CURLE_OK)
            return {.easyCode = message->data.result};
    }
    return {};
}

CurlStatus CurlConnection::finish()
{
    if (currentState == State::Idle)
        return lastStatus;

    currentState = State::Idle;
    const CURLMcode result = curl_multi_remove_handle(multi.get(), easy.get());
    if (!lastStatus.isError())
        lastStatus.multiCode = result;
    return lastStatus;
}

CurlStatus CurlConnection::resume()
{
    if (!isStreaming())
        return lastStatus;
    lastStatus.easyCode = curl_easy_pause(easy.get(), CURLPAUSE_CONT);
    return lastStatus.isError() ? finish() : lastStatus;
}

int CurlConnection::httpStatus() const
{
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

std::string CurlConnection::escape(std::string_view bytes)
{
    // libcurl takes a length of 0 as the request to look for a terminator.
    if (bytes.empty())
        return {};
    const Owned<char, curl_free> text(
        curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())));
    if (!text)
        throw std::bad_alloc();
    return text.get();
}

} // namespace Halmora::LowLevel::Impl
