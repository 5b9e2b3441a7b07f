#include "LowLevel/Service/KelvaraRegistrationService.h"

#include "LowLevel/Service/Credentials.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"
#include "LowLevel/Service/KelvaraMessageService.h"

namespace Halmora::LowLevel::Impl {

HalmoraErrorCode KelvaraRegistrationService::registerUser(
    const SecByteBlock& publicKeyPem, const SecByteBlock& privateKeyPem, const std::wstring& email,
    const std::wstring& firstName, const std::wstring& lastName, const std::wstring& password,
    const SecByteBlock& encryptedProfile, const std::wstring& registrationId)
{
    const SecByteBlock csr =
        createCertificateSigningRequest(publicKeyPem, privateKeyPem, email, firstName, lastName);
    if (csr.empty())
        return HEC_LowLevelUnknownError;

    const SecByteBlock salt = newNonce();
    const RegisterRequest body = {.csr = std::string(asText(csr)),
                                  .clientSalt = toHex(salt),
                                  .saltedPassword = toHex(saltPassword(salt, utf8BytesFromWide(password))),
                                  .roamingProfile = toHex(encryptedProfile)};
    const std::string url = makeRegistrationUrl("v1/register?registrationid=" + escape(registrationId));
    const Connection connection = createConnection();
    return call(makePostJsonRequest(connection, url, writeRegisterRequest(body)),
                {{"UserAlreadyRegistered", HEC_LowLevelUserAlreadyExist},
                 {"UserNotExisting", HEC_LowLevelInvalidInvitationCode}});
}

HalmoraErrorCode KelvaraRegistrationService::requestCertificate(const std::wstring& email,
                                                                const std::wstring& password,
                                                                SecByteBlock& certificatePem)
{
    const ErrorTable errors = {{"Forbidden", HEC_LowLevelUserPasswordInvalid},
                               {"UserInWrongState", HEC_LowLevelUserNotValidated}};
    const Connection connection = createConnection();
    const auto response = makeDataResponse(connection);
    if (const HalmoraErrorCode error =
            getWithPassword("v1/getcertificate", email, password, errors, response))
        return error;

    certificatePem = response->getBytes();
    return HEC_NoError;
}

HalmoraErrorCode KelvaraRegistrationService::resendVerifyEmail(const std::wstring& email)
{
    const std::string url = makeRegistrationUrl("v1/resendverifyemail?emailaddress=" + escape(email));
    const Connection connection = createConnection();
    return call(makeGetRequest(connection, url), {{"UserInWrongState", HEC_LowLevelUserAlreadyValidated}});
}

// This is the link of the verification e-mail. It answers with a web page, so only the status tells.
HalmoraErrorCode KelvaraRegistrationService::validateEmail(const std::wstring& validationCode)
{
    const Connection connection = createConnection();
    const auto request =
        makeGetRequest(connection, makeRegistrationUrl("validate?id=" + escape(validationCode)));
    const auto response = std::make_shared<CurlEmptyResponse>(connection);
    if (const HalmoraErrorCode error = performSimpleOperationWithRetry(request, response).toCode())
        return error;

    if (response->isOk())
        return HEC_NoError;
    logStatus(*response);
    return HEC_LowLevelInvalidValidationCode;
}

HalmoraErrorCode KelvaraRegistrationService::deleteUser(const std::wstring& email)
{
    const std::string url = makeRegistrationUrl("v1/deleteuser?emailaddress=" + escape(email));
    const Connection connection = createConnection();
    return call(makeGetRequest(connection, url), {{"UserInWrongState", HEC_LowLevelUserNotExist}});
}

void KelvaraRegistrationService::createMessageService(const SecByteBlock& certificatePem,
                                                      const SecByteBlock& privateKeyPem)
{
    messageService = std::make_shared<KelvaraMessageService>(certificatePem, privateKeyPem, sentinel);
}

} // namespace Halmora::LowLevel::Impl
