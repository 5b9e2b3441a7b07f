/*
 * Runs a request against the service and turns what happens into an `Outcome`. A simple attempt
 * ends with the transfer; a normal one goes on to judge the reply by its status, its JSON error
 * name and its version warning. `withRetry` repeats an attempt that ends in `POR_Retry`, with the
 * same request, response and connection. The frame's failures pass through `translateError` as the
 * outcome is built, whereas a name given by the service is kept as text until `toCode` looks it up
 * in the caller's table.
 */
#include "LowLevel/Service/KelvaraLowLevelBase.h"

#include "LowLevel/Http/CurlCredentials.h"
#include "LowLevel/Http/Pacing.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"
#include "Util/Logging.h"

#include <algorithm>

namespace Halmora::LowLevel::Impl {

namespace {

// Counts the first attempt as well, so there are at most five waits.
constexpr int maxAttempts = 6;
/// The wait doubles after each attempt, up to the longest.
constexpr std::chrono::milliseconds firstWait(1000);
constexpr std::chrono::milliseconds longestWait(8000);

constexpr int outdatedClientWarning = 300;

} // namespace

// Outside `POR_ServiceError` the table plays no part: `error` is translated already, and is
// `HEC_NoError` after success. If a name is listed twice, the first entry wins.
HalmoraErrorCode KelvaraLowLevelBase::Outcome::toCode(const ErrorTable& errors) const
{
    if (result != POR_ServiceError)
        return error;
    for (const auto& [name, code] : errors) {
        if (name == serviceError)
            return code;
    }
    return HEC_LowLevelUnknownError;
}

// The sentinel must not be null: `makeRequest` reads the version from it without a check.
KelvaraLowLevelBase::KelvaraLowLevelBase(std::shared_ptr<VersionSentinel> sentinel)
    : sentinel(std::move(sentinel))
{}

auto KelvaraLowLevelBase::readClientCert(const SecByteBlock& certificatePem,
                                         const SecByteBlock& privateKeyPem) -> ClientCert
{
    if (certificatePem.empty() || privateKeyPem.empty())
        return nullptr;
    return std::make_shared<CurlClientCertData>(certificatePem, privateKeyPem);
}

// A failure stays in the connection's status, where the first attempt finds it.
auto KelvaraLowLevelBase::createConnection(const ClientCert& clientCert) -> Connection
{
    Connection connection = newCurlConnection();
    // The connection gets the set as it is now. A later `append` builds a new object, which only
    // connections created afterwards receive.
    if (auto authorities = serverCertificateAuthorities().credentials())
        connection->setServerCertAuthority(std::move(authorities));
    if (clientCert)
        connection->setClientCert(clientCert);
    return connection;
}

std::string KelvaraLowLevelBase::escape(std::wstring_view text)
{
    return CurlConnection::escape(StringHelper::toUtf8(text));
}

// The factories below all go through here, which puts the version on each request; a new kind of
// request should do the same. The template is defined in this source, so other sources can't
// instantiate it.
template <class Request>
std::shared_ptr<Request> KelvaraLowLevelBase::makeRequest(const Connection& connection, std::string url) const
{
    auto request = std::make_shared<Request>(connection, std::move(url));
    request->setUserAgent(sentinel->getVersionText(), sentinel->getVersionId());
    return request;
}

std::shared_ptr<CurlRequest> KelvaraLowLevelBase::makeGetRequest(const Connection& connection,
                                                                 std::string url) const
{
    return makeRequest<CurlGetRequest>(connection, std::move(url));
}

std::shared_ptr<CurlRequest> KelvaraLowLevelBase::makePostDataRequest(const Connection& connection,
                                                                      std::string url) const
{
    return makeRequest<CurlPostDataRequest>(connection, std::move(url));
}

std::shared_ptr<CurlRequest> KelvaraLowLevelBase::makePostBytesRequest(const Connection& connection,
                                                                       std::string url,
                                                                       const SecByteBlock& bytes) const
{
    auto request = makeRequest<CurlPostBytesRequest>(connection, std::move(url));
    request->setBytes(bytes);
    return request;
}

std::shared_ptr<CurlRequest> KelvaraLowLevelBase::makePostJsonRequest(const Connection& connection,
                                                                      std::string url,
                                                                      const Json::Value& json) const
{
    auto request = makeRequest<CurlPostJsonRequest>(connection, std::move(url));
    request->setJson(json);
    return request;
}

// Returns the concrete type, unlike the other factories, so that the caller can reach what only a
// sink request offers.
std::shared_ptr<CurlPostSinkRequest> KelvaraLowLevelBase::makePostSinkRequest(const Connection& connection,
                                                                              std::string url) const
{
    return makeRequest<CurlPostSinkRequest>(connection, std::move(url));
}

std::shared_ptr<CurlJsonDataResponse> KelvaraLowLevelBase::makeJsonResponse(const Connection& connection,
                                                                            JsonBound bound)
{
    auto response = std::make_shared<CurlJsonDataResponse>(connection);
    response->readAsJson(bound);
    return response;
}

std::shared_ptr<CurlJsonDataResponse> KelvaraLowLevelBase::makeDataResponse(const Connection& connection)
{
    return std::make_shared<CurlJsonDataResponse>(connection);
}

std::shared_ptr<CurlJsonSourceResponse>
KelvaraLowLevelBase::makeJsonSourceResponse(const Connection& connection)
{
    return std::make_shared<CurlJsonSourceResponse>(connection);
}

// Without a response from the caller, a small JSON one is made all the same, because the name of
// an error has to be read from the body before `errors` can map it.
HalmoraErrorCode KelvaraLowLevelBase::call(const std::shared_ptr<CurlRequest>& request,
                                           const ErrorTable& errors,
                                           const std::shared_ptr<CurlJsonDataResponse>& response) const
{
    return performNormalOperationWithRetry(
               request, response ? response : makeJsonResponse(request->connection(), smallJsonReply))
        .toCode(errors);
}

void KelvaraLowLevelBase::tryToRead(const ICurlJsonResponse& response,
                                    const std::function<void(const Json::Value&)>& read)
{
    // The `JsonConversionError` of a reader is a `std::runtime_error`, so it ends here. The
    // assignment in `readReply` then never happens and its optional stays empty. Exceptions of
    // other types pass through.
    try {
        if (const auto json = response.getJson())
            read(*json);
        else
            HALMORA_LOG(Normal, "No valid JSON response found");
    } catch (const std::runtime_error& error) {
        HALMORA_LOG(Normal, "No valid JSON response found: ", error.what());
    }
}

auto KelvaraLowLevelBase::performNormalOperationWithRetry(
    const std::shared_ptr<CurlRequest>& request, const std::shared_ptr<CurlJsonDataResponse>& response,
    VersionCheck versionCheck) const -> Outcome
{
    // Capturing by reference is enough, because `withRetry` has finished with the lambda when it
    // returns.
    return withRetry([&] { return performNormalOperation(request, response, versionCheck); });
}

auto KelvaraLowLevelBase::performSimpleOperationWithRetry(const std::shared_ptr<CurlRequest>& request,
                                                          const std::shared_ptr<CurlResponse>& response) const
    -> Outcome
{
    return withRetry([&] { return performSimpleOperation(request, response); });
}

// When the attempts run out, the last outcome is returned as it is: its result is still
// `POR_Retry`, and its `error` is that of the last failure.
auto KelvaraLowLevelBase::withRetry(const std::function<Outcome()>& attempt) -> Outcome
{
    for (int number = 1;; ++number) {
        Outcome outcome = attempt();
        if (outcome.result != POR_Retry || !waitBeforeRetry(number))
            return outcome;
    }
}

bool KelvaraLowLevelBase::waitBeforeRetry(int attempt)
{
    if (attempt >= maxAttempts)
        return false;
    // Attempts 1 to 4 are followed by 1, 2, 4 and 8 seconds; after attempt 5 the doubled 16
    // seconds are cut to 8. That makes at most 23 seconds of waiting.
    pacing.sleep(std::min(firstWait * (1 << (attempt - 1)), longestWait));
    return true;
}

// The reply is judged only after a transfer that succeeded, since a broken one may have left no
// whole reply. `response` must not be null here, although `performSimpleOperation` allows that.
auto KelvaraLowLevelBase::performNormalOperation(const std::shared_ptr<CurlRequest>& request,
                                                 const std::shared_ptr<CurlJsonDataResponse>& response,
                                                 VersionCheck versionCheck) const -> Outcome
{
    const Outcome transfer = performSimpleOperation(request, response);
    return transfer.result == POR_Succeeded ? evaluateReply(*response, versionCheck) : transfer;
}

// The URL stays out of the log: its query can hold an address, a validation code or a password's proof.
auto KelvaraLowLevelBase::performSimpleOperation(const std::shared_ptr<CurlRequest>& request,
                                                 const std::shared_ptr<CurlResponse>& response) const
    -> Outcome
{
    const Connection connection = request->connection();
    // An error from setting up the connection would meet each further attempt too, as they share
    // the connection, so this fails without a retry.
    if (const CurlStatus status = connection->status(); status.isError()) {
        HALMORA_LOG(Normal, "CURL connection status error: ", status.text(), " (1)");
        return {POR_Failed, translateError(HEC_LowLevelInvalidCurlStatus)};
    }
    if (const CurlStatus status = connection->perform(request, response); status.isError()) {
        // Without this, the next attempt would find the old error in the check above and end in
        // `POR_Failed`, so no retry would ever reach the network. The log below uses `status`,
        // which is a copy.
        connection->clearError();
        // A transfer can end in a CURL error although the response has what it needs; that counts
        // as success and must be tested before the failures.
        if (response && response->hasEnough())
            return {};
        HALMORA_LOG(Normal, "CURL error: ", status.text(), " (1)");
        // Asking again would most likely bring the same long body, so this isn't retried, unlike
        // the other transfer errors.
        if (response && response->isTooLong())
            return {POR_Failed, translateError(HEC_LowLevelUnknownError)};
        return {POR_Retry, translateError(HEC_LowLevelNetworkConnectionError)};
    }
    return {};
}

// A good reply sets the version status to outdated or accepted. After an error the sentinel
// changes only for "ClientUnsupported", and with `VersionCheck::Off` it isn't touched at all.
auto KelvaraLowLevelBase::evaluateReply(const ICurlJsonResponse& response, VersionCheck versionCheck) const
    -> Outcome
{
    if (response.isError())
        return performNormalErrorHandling(response, versionCheck);
    if (versionCheck == VersionCheck::On)
        updateVersionStatus(response);
    return {};
}

// A JSON body takes precedence over the status: even a 503 isn't retried if it carries one. An
// error below 400, or one without JSON, is judged by its status alone.
auto KelvaraLowLevelBase::performNormalErrorHandling(const ICurlJsonResponse& response,
                                                     VersionCheck versionCheck) const -> Outcome
{
    const auto json = response.getStatus() >= HttpBadRequest ? response.getJson() : std::nullopt;
    if (!json)
        return performSimpleErrorHandling(response);

    std::string name;
    try {
        name = readErrorBody(*json).errorCode;
        HALMORA_LOG(Normal, "HTTP error: ", name);
    } catch (const JsonConversionError& error) {
        HALMORA_LOG(Normal, "HTTP error: ", error.what());
    }

    // Reached both when the body couldn't be read and when `ErrorCode` is missing or empty.
    if (name.empty())
        return {POR_Failed, translateError(HEC_LowLevelInvalidJsonError)};
    // `error` stays `HEC_NoError` in this outcome, so a caller has to look at `result` or use
    // `toCode`, not read `error` alone.
    if (name != "ClientUnsupported")
        return {.result = POR_ServiceError, .serviceError = name};

    // This name is dealt with here for all calls, so an entry for it in an `ErrorTable` has no
    // effect.
    if (versionCheck == VersionCheck::On)
        sentinel->setStatus(VS_Unsupported);
    return {POR_Failed, translateError(HEC_LowLevelClientUnsupported)};
}

// Three statuses are taken as passing: 500, 503 and 404. A 404 comes here only without a JSON
// body; with one, the service's own error name decides and there is no retry.
auto KelvaraLowLevelBase::performSimpleErrorHandling(const ICurlHttpResponse& response) const -> Outcome
{
    logStatus(response);
    switch (response.getStatus()) {
    case HttpInternalServerError: return {POR_Retry, translateError(HEC_LowLevelHttpInternalServerError)};
    case HttpServiceUnavailable:
        return {POR_Retry, translateError(HEC_LowLevelHttpTemporaryUnavailableError)};
    case HttpNotFound: return {POR_Retry, translateError(HEC_LowLevelHttpNotFoundError)};
    case HttpForbidden: return {POR_Failed, translateError(HEC_LowLevelHttpForbiddenError)};
    default: return {POR_Failed, translateError(HEC_LowLevelHttpUnknownError)};
    }
}

void KelvaraLowLevelBase::logStatus(const ICurlHttpResponse& response)
{
    HALMORA_LOG(Normal, "HTTP status code: ", response.getStatus());
}

// Any other warning code counts as accepted, so this must run only for replies that aren't errors.
void KelvaraLowLevelBase::updateVersionStatus(const ICurlHttpResponse& response) const
{
    sentinel->setStatus(response.getWarningCode() == outdatedClientWarning ? VS_Outdated : VS_Accepted);
}

HalmoraErrorCode KelvaraLowLevelBase::translateError(HalmoraErrorCode code) const
{
    // Tested before the range, so that an overloaded service keeps a code of its own whatever the
    // range covers.
    if (code == HEC_LowLevelHttpTemporaryUnavailableError)
        return HEC_LowLevelOverloadedError;
    // Relies on the order of the enumeration: a code added between these two bounds reaches
    // callers as `HEC_LowLevelUnknownError`. Codes outside them pass unchanged.
    const bool internal = code >= HEC_LowLevelInvalidCurlStatus && code <= HEC_LowLevelHttpUnknownError;
    return internal ? HEC_LowLevelUnknownError : code;
}

} // namespace Halmora::LowLevel::Impl
