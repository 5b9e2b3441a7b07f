/*
 * Proves knowledge of a password to the registration host by challenge and response: the requests
 * carry the address, a client nonce and an answer computed from the salted password, not the
 * password itself. Each attempt runs both requests in order on one connection, and the retry wraps
 * the pair, so no nonce or challenge is carried over from one attempt to the next.
 */
#include "LowLevel/Service/AccountClient.h"

#include "LowLevel/Service/Credentials.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"

namespace Halmora::LowLevel::Impl {

HalmoraErrorCode AccountClient::getWithPassword(const std::string& path, const std::wstring& email,
                                                const std::wstring& password, const ErrorTable& errors,
                                                const std::shared_ptr<CurlJsonDataResponse>& response) const
{
    // A challenge is good for one answer, which the service may have taken before its reply was lost: so
    // each attempt asks for a new one.
    return withRetry([&] { return answerChallenge(path, email, password, response); }).toCode(errors);
}

auto AccountClient::answerChallenge(const std::string& path, const std::wstring& email,
                                    const std::wstring& password,
                                    const std::shared_ptr<CurlJsonDataResponse>& response) const -> Outcome
{
    const auto get = [&](const std::string& target, const std::string& query,
                         const std::shared_ptr<CurlJsonDataResponse>& reply) {
        // The address opens the query string, so `target` must come without one and `query` must
        // begin with "&". The address is escaped here; the values in `query` are hex and need no
        // escaping.
        const std::string url = makeRegistrationUrl(target + "?emailaddress=" + escape(email) + query);
        return performNormalOperation(makeGetRequest(reply->connection(), url), reply);
    };

    const SecByteBlock clientNonce = newNonce();
    // The challenge has a reply object of its own, so `response` is used for the final request
    // alone.
    const auto challengeReply = makeJsonResponse(response->connection(), smallJsonReply);
    const Outcome challengeOutcome =
        get("v1/getchallenge", "&clientnonce=" + toHex(clientNonce), challengeReply);
    // The caller's error table belongs to `path`, so a service error of the challenge mustn't
    // leave here as one; it becomes a general failure.
    if (challengeOutcome.result == POR_ServiceError)
        return {POR_Failed, HEC_LowLevelUnknownError};
    if (challengeOutcome.result != POR_Succeeded)
        return challengeOutcome;
    const auto challenge = readReply(*challengeReply, readChallenge);
    if (!challenge)
        return {POR_Failed, HEC_LowLevelUnknownError};

    const SecByteBlock saltedPassword =
        saltPassword(fromHex(challenge->clientSalt), utf8BytesFromWide(password));
    // The address goes in as plain UTF-8, not in the escaped form that the URL has, and the client
    // nonce must be the one sent with the challenge request.
    const SecByteBlock answer = challengeResponse(utf8BytesFromWide(email), saltedPassword, clientNonce,
                                                  fromHex(challenge->serverNonce));
    return get(path, "&clientresponse=" + toHex(answer), response);
}

HalmoraErrorCode AccountClient::translateError(HalmoraErrorCode code) const
{
    // These two cases take precedence over the base class, which translates every other code.
    switch (code) {
    case HEC_LowLevelHttpTemporaryUnavailableError: return HEC_LowLevelNetworkConnectionError;
    case HEC_LowLevelHttpForbiddenError: return HEC_LowLevelUserCertificateInvalid;
    default: return KelvaraLowLevelProvider::translateError(code);
    }
}

} // namespace Halmora::LowLevel::Impl
