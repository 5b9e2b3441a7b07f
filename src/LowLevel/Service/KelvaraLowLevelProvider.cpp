#include "LowLevel/Service/KelvaraLowLevelProvider.h"

#include "LowLevel/Service/Endpoints.h"
#include "Util/StringHelper.h"

namespace Halmora::LowLevel::Impl {

HalmoraErrorCode KelvaraLowLevelProvider::fetchVersionStatus()
{
    const Connection connection = createConnection();
    return call(makeGetRequest(connection, makeRegistrationUrl("v1/getversion")), {});
}

HalmoraErrorCode KelvaraLowLevelProvider::sendError(const std::wstring& text)
{
    const Connection connection = createConnection();
    const auto request =
        makePostJsonRequest(connection, makeRegistrationUrl("v1/senderror"), StringHelper::toUtf8Lossy(text));
    return performNormalOperationWithRetry(request, makeJsonResponse(connection, smallJsonReply),
                                           VersionCheck::Off)
        .toCode();
}

} // namespace Halmora::LowLevel::Impl
