#include "LowLevel/Service/AccountClient.h"

#include "LowLevel/Service/Credentials.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"

namespace Halmora::LowLevel::Impl {

HalmoraErrorCode AccountClient::getWithPassword(const std::string& path, const std::wstring& email,
                                                const std::wstring& password, const ErrorTable& errors,
                                                const std::shared_ptr<CurlJsonDataResponse>& response) const
{
    const auto get = [&](const std::string& target, const std::string& query, const ErrorTable& table) {
        const std::string url = makeRegistrationUrl(target + "?emailaddress=" + escape(email) + query);
        return call(makeGetRequest(response->connection(), url), table, response);
    };

    const SecByteBlock clientNonce = newNonce();
    if (const HalmoraErrorCode error = get("v1/getchallenge", "&clientnonce=" + toHex(clientNonce), {}))
        return error;
    const auto challenge = readReply(*response, readChallenge);
    if (!challenge)
        return HEC_LowLevelUnknownError;

    const SecByteBlock saltedPassword =
        saltPassword(fromHex(challenge->clientSalt), utf8BytesFromWide(password));
    const SecByteBlock answer = challengeResponse(utf8BytesFromWide(email), saltedPassword, clientNonce,
                                                  fromHex(challenge->serverNonce));
    return get(path, "&clientresponse=" + toHex(answer), errors);
}

HalmoraErrorCode AccountClient::translateError(HalmoraErrorCode code) const
{
    switch (code) {
    case HEC_LowLevelHttpTemporaryUnavailableError: return HEC_LowLevelNetworkConnectionError;
    case HEC_LowLevelHttpForbiddenError: return HEC_LowLevelUserCertificateInvalid;
    default: return KelvaraLowLevelProvider::translateError(code);
    }
}

} // namespace Halmora::LowLevel::Impl
