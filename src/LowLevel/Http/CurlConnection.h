#pragma once

#include "LowLevel/Http/CurlStatus.h"
#include "LowLevel/Http/Owned.h"
#include "Util/NotCopyable.h"

#include <memory>
#include <string_view>

namespace Halmora::LowLevel::Impl {

class CurlClientCert;
class CurlCredentials;
class CurlRequest;
class CurlResponse;
class CurlServerCertAuthority;

/// Carries one HTTPS operation at a time, on the thread that calls it; one thread at a time may. It always
/// verifies the server, and trusts nobody until it is given authorities.
///
/// Each step returns its outcome and keeps it as `status()`. Steps that wait are interruption points, and
/// throw nothing else. Destroying the connection abandons its transfer.
class CurlConnection : Util::NotCopyable {
    /// Only `newCurlConnection`, which sets libcurl up, can make one.
    struct Initialized {};
    friend std::shared_ptr<CurlConnection> newCurlConnection();

public:
    explicit CurlConnection(Initialized);
    ~CurlConnection();

    CurlStatus setServerCertAuthority(std::shared_ptr<const CurlServerCertAuthority> authority);
    CurlStatus setClientCert(std::shared_ptr<const CurlClientCert> certificate);

    /// Runs the transfer to its end when both workers are simple, and otherwise only starts it. A stream
    /// whose request has gone out counts as started, even when `status()` already tells of its failure.
    CurlStatus perform(std::shared_ptr<CurlRequest> request, std::shared_ptr<CurlResponse> response);
    /// Advances the transfer by one step, waiting up to 200 ms if allowed. After its end or its failure the
    /// connection is idle.
    CurlStatus pump(bool wait);
    /// Detaches the transfer, and keeps its error.
    CurlStatus finish();
    /// Goes on sending a request whose `readBody` had nothing to give.
    CurlStatus resume();

    /// Whether a streamed transfer is under way, and has to be pumped.
    bool isStreaming() const { return currentState == State::Streaming; }
    CurlStatus status() const { return lastStatus; }
    /// Forgets the last error, so that the operation can be tried again.
    void clearError() { lastStatus = {}; }
    /// Of the latest status line; 0 before the first.
    int httpStatus() const;

    /// Percent-encodes all but letters, digits and "-._~".
    static std::string escape(std::string_view bytes);

private:
    enum class State {
        Idle,
        Blocking,
        Streaming
    };

    static CURLcode sslContextCallback(CURL* handle, void* context, void* connection);

    CurlStatus install(const CurlCredentials& credentials);
    CurlStatus runToEnd();
    CurlStatus startStream();
    CurlStatus readMessages();

    // The handles come last, so that they go first: they point to all the rest.
    std::shared_ptr<const CurlServerCertAuthority> serverCertAuthority;
    std::shared_ptr<const CurlClientCert> clientCert;
    std::shared_ptr<CurlRequest> request;
    std::shared_ptr<CurlResponse> response;
    State currentState = State::Idle;
    CurlStatus lastStatus;
    Owned<CURLM, curl_multi_cleanup> multi;
    Owned<CURL, curl_easy_cleanup> easy;
};

/// Any thread may call it. A connection that couldn't be set up says so in its `status()`.
std::shared_ptr<CurlConnection> newCurlConnection();

} // namespace Halmora::LowLevel::Impl
