#pragma once

#include "LowLevel/Http/CurlRequest.h"
#include "LowLevel/Http/CurlResponse.h"
#include "LowLevel/VersionSentinel.h"
#include "Util/HalmoraErrorCodes.h"

#include <functional>
#include <type_traits>

namespace Halmora::LowLevel::Impl {

/// The names by which the service refuses a call, and what each means to the caller.
using ErrorTable = std::vector<std::pair<std::string_view, HalmoraErrorCode>>;

/// The frame of every call to the service: a connection of its own, up to six attempts, failures as codes,
/// and the service's verdict on this version to the sentinel. It has no state that changes, so several
/// threads may call at once. An interruption of the thread passes through.
class KelvaraLowLevelBase : Util::NotCopyable {
public:
    explicit KelvaraLowLevelBase(std::shared_ptr<VersionSentinel> sentinel);
    virtual ~KelvaraLowLevelBase() = default;

protected:
    using Connection = std::shared_ptr<CurlConnection>;
    using ClientCert = std::shared_ptr<const CurlClientCert>;

    enum PerformOperationResult {
        /// A passing failure: another attempt may succeed.
        POR_Retry,
        /// The service has named an error.
        POR_ServiceError,
        POR_Failed,
        POR_Succeeded
    };

    struct Outcome {
        /// A name that the table lacks is `HEC_LowLevelUnknownError`.
        HalmoraErrorCode toCode(const ErrorTable& errors = {}) const;

        PerformOperationResult result = POR_Succeeded;
        /// Translated already.
        HalmoraErrorCode error = HEC_NoError;
        std::string serviceError;
    };

    enum class VersionCheck {
        Off,
        On
    };

    /// Null, for an anonymous call, when either text is empty.
    static ClientCert readClientCert(const SecByteBlock& certificatePem, const SecByteBlock& privateKeyPem);
    /// The caller has to keep it for as long as it uses the request or the response.
    static Connection createConnection(const ClientCert& clientCert = nullptr);
    /// As a segment of a path or a value of a query.
    static std::string escape(std::wstring_view text);

    std::shared_ptr<CurlRequest> makeGetRequest(const Connection& connection, std::string url) const;
    std::shared_ptr<CurlRequest> makePostDataRequest(const Connection& connection, std::string url) const;
    std::shared_ptr<CurlRequest> makePostBytesRequest(const Connection& connection, std::string url,
                                                      const SecByteBlock& bytes) const;
    std::shared_ptr<CurlRequest> makePostJsonRequest(const Connection& connection, std::string url,
                                                     const Json::Value& json) const;
    std::shared_ptr<CurlPostSinkRequest> makePostSinkRequest(const Connection& connection,
                                                             std::string url) const;
    /// For a reply whose body is JSON within the bound.
    static std::shared_ptr<CurlJsonDataResponse> makeJsonResponse(const Connection& connection,
                                                                  JsonBound bound);
    /// For a reply whose body is an object, kept as it is.
    static std::shared_ptr<CurlJsonDataResponse> makeDataResponse(const Connection& connection);
    static std::shared_ptr<CurlJsonSourceResponse> makeJsonSourceResponse(const Connection& connection);

    /// The usual call: runs the request with retries and the version check. Pass a response to read the
    /// reply.
    HalmoraErrorCode call(const std::shared_ptr<CurlRequest>& request, const ErrorTable& errors,
                          const std::shared_ptr<CurlJsonDataResponse>& response = nullptr) const;

    /// What `read` makes of the reply's JSON; nothing, and a line in the log, when that isn't what it
    /// expects.
    template <class Read>
    static auto readReply(const ICurlJsonResponse& response, Read read)
    {
        std::optional<std::invoke_result_t<Read, Json::Value>> result;
        tryToRead(response, [&](const Json::Value& json) { result = read(json); });
        return result;
    }

    /// Makes the attempt again for as long as it ends in `POR_Retry`, up to the frame's limit.
    static Outcome withRetry(const std::function<Outcome()>& attempt);
    /// One attempt, for a caller whose retries have to start further back.
    Outcome performNormalOperation(const std::shared_ptr<CurlRequest>& request,
                                   const std::shared_ptr<CurlJsonDataResponse>& response,
                                   VersionCheck versionCheck = VersionCheck::On) const;
    Outcome performNormalOperationWithRetry(const std::shared_ptr<CurlRequest>& request,
                                            const std::shared_ptr<CurlJsonDataResponse>& response,
                                            VersionCheck versionCheck = VersionCheck::On) const;
    /// Succeeds when a reply has come, whatever its status, or when a streamed transfer has started.
    Outcome performSimpleOperationWithRetry(const std::shared_ptr<CurlRequest>& request,
                                            const std::shared_ptr<CurlResponse>& response) const;

    /// The outcome of a transfer that has brought a whole reply.
    Outcome evaluateReply(const ICurlJsonResponse& response,
                          VersionCheck versionCheck = VersionCheck::On) const;
    static void logStatus(const ICurlHttpResponse& response);

    /// Turns the frame's own codes, `HEC_LowLevelInvalidCurlStatus` to `HEC_LowLevelHttpUnknownError`, into
    /// those that callers know. Sees the failure of each attempt once.
    virtual HalmoraErrorCode translateError(HalmoraErrorCode code) const;

    const std::shared_ptr<VersionSentinel> sentinel;

private:
    template <class Request>
    std::shared_ptr<Request> makeRequest(const Connection& connection, std::string url) const;

    static void tryToRead(const ICurlJsonResponse& response,
                          const std::function<void(const Json::Value&)>& read);

    /// False, at once, when that was the last attempt.
    static bool waitBeforeRetry(int attempt);

    Outcome performSimpleOperation(const std::shared_ptr<CurlRequest>& request,
                                   const std::shared_ptr<CurlResponse>& response) const;
    Outcome performNormalErrorHandling(const ICurlJsonResponse& response, VersionCheck versionCheck) const;
    Outcome performSimpleErrorHandling(const ICurlHttpResponse& response) const;
    void updateVersionStatus(const ICurlHttpResponse& response) const;
};

} // namespace Halmora::LowLevel::Impl
