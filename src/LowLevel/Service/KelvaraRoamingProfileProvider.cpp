#include "LowLevel/Service/KelvaraRoamingProfileProvider.h"

#include "LowLevel/Service/Endpoints.h"

namespace Halmora::LowLevel::Impl {

HalmoraErrorCode KelvaraRoamingProfileProvider::getRoamingProfile(const std::wstring& email,
                                                                  const std::wstring& password,
                                                                  std::wstring& etag, SecByteBlock& profile)
{
    const ErrorTable errors = {{"Forbidden", HEC_LowLevelUserPasswordInvalid},
                               {"ContainerNotExists", HEC_CloudUriDeleted},
                               {"FileNotExists", HEC_CloudUriDeleted}};
    const Connection connection = createConnection();
    const auto response = makeDataResponse(connection);
    if (const HalmoraErrorCode error =
            getWithPassword("v1/getroamingprofile", email, password, errors, response))
        return error;

    // Without its ETag, the profile could be neither told from the next version nor replaced.
    if (response->getETag().empty())
        return HEC_LowLevelUnknownError;
    etag = response->getETag();
    profile = response->getBytes();
    return HEC_NoError;
}

HalmoraErrorCode KelvaraRoamingProfileProvider::downloadRoamingProfile(const SecByteBlock& certificatePem,
                                                                       const SecByteBlock& privateKeyPem,
                                                                       std::wstring& etag,
                                                                       SecByteBlock& profile)
{
    const ErrorTable errors = {{"Forbidden", HEC_LowLevelUserCertificateInvalid},
                               {"ContainerNotExists", HEC_CloudUriDeleted},
                               {"FileNotExists", HEC_CloudUriDeleted}};
    const std::string url = makeRegistrationUrl("v2/downloadroamingprofile?version=0&etag=" + escape(etag));
    const Connection connection = createConnection(readClientCert(certificatePem, privateKeyPem));
    const auto response = makeDataResponse(connection);
    if (!etag.empty())
        response->acceptNotModified();
    if (const HalmoraErrorCode error = call(makeGetRequest(connection, url), errors, response))
        return error;

    if (!response->isOk())
        return response->isNotModified() ? HEC_CloudEtagMatch : HEC_LowLevelUnknownError;
    if (response->getETag().empty())
        return HEC_LowLevelUnknownError;
    profile = response->getBytes();
    if (etag == response->getETag())
        return HEC_CloudEtagMatch;
    etag = response->getETag();
    return HEC_NoError;
}

HalmoraErrorCode KelvaraRoamingProfileProvider::uploadRoamingProfile(const SecByteBlock& certificatePem,
                                                                     const SecByteBlock& privateKeyPem,
                                                                     std::wstring& etag,
                                                                     const SecByteBlock& profile)
{
    const ErrorTable errors = {{"Forbidden", HEC_LowLevelUserCertificateInvalid},
                               {"ContainerNotExists", HEC_CloudUriDeleted},
                               {"EtagError", HEC_CloudEtagConflict}};
    const std::string url = makeRegistrationUrl("v1/uploadroamingprofile?etag=" + escape(etag));
    const Connection connection = createConnection(readClientCert(certificatePem, privateKeyPem));
    const auto response = makeJsonResponse(connection, smallJsonReply);
    if (const HalmoraErrorCode error = call(makePostBytesRequest(connection, url, profile), errors, response))
        return error;

    // Without it the next upload would send "etag=", which a service may take for no condition at all, and
    // replace what another machine uploaded meanwhile. The known ETag stays, and that upload is refused.
    if (response->getETag().empty())
        return HEC_LowLevelUnknownError;
    etag = response->getETag();
    return HEC_NoError;
}

} // namespace Halmora::LowLevel::Impl
