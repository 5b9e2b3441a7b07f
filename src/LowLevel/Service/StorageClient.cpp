#include "LowLevel/Service/StorageClient.h"

#include "LowLevel/Service/JsonBodies.h"
#include "Util/Logging.h"

namespace Halmora::LowLevel::Impl {

namespace {

ErrorTable joined(ErrorTable table, const ErrorTable& more)
{
    table.insert(table.end(), more.begin(), more.end());
    return table;
}

} // namespace

StorageClient::StorageClient(std::shared_ptr<VersionSentinel> sentinel, PerfStats perfStats)
    : KelvaraLowLevelProvider(std::move(sentinel)), perfStats(std::move(perfStats))
{}

ErrorTable StorageClient::accountErrors(const ErrorTable& more)
{
    return joined(
        {{"Forbidden", HEC_CloudAuthenticationError}, {"UserNotExisting", HEC_CloudAuthenticationError}},
        more);
}

ErrorTable StorageClient::containerErrors(const ErrorTable& more)
{
    return joined(accountErrors({{"ContainerNotExists", HEC_CloudUriDeleted}}), more);
}

ErrorTable StorageClient::objectErrors(const ErrorTable& more)
{
    return joined(
        containerErrors({{"FileNotExists", HEC_CloudUriNeverExisted}, {"FileDeleted", HEC_CloudUriDeleted}}),
        more);
}

ErrorTable StorageClient::uploadErrors(const ErrorTable& more)
{
    return joined(objectErrors({{"EtagError", HEC_CloudEtagConflict},
                                {"BytesQuotaReached", HEC_CloudUserStorageLimitReached},
                                {"ContainerQuotaReached", HEC_CloudSharedContainerStorageLimitReached}}),
                  more);
}

ErrorTable StorageClient::downloadErrors()
{
    return objectErrors({{"EtagError", HEC_CloudUriDeleted}});
}

void StorageClient::count(std::int64_t LLFSPerfStat::*counter, std::uint64_t amount) const
{
    (*perfStats.writeLock()).*counter += static_cast<std::int64_t>(amount);
}

void StorageClient::reportUpload(ILowLevelFileInfoBinder& binder, HalmoraErrorCode error,
                                 const ICurlJsonResponse& response, std::uint64_t byteCount,
                                 bool inputEnded) const
{
    if (error == HEC_CloudEtagConflict) {
        count(inputEnded ? &LLFSPerfStat::etagConflictsAtEnd : &LLFSPerfStat::etagConflictsEarly);
        count(&LLFSPerfStat::bytesLostToEtagConflicts, byteCount);
    }
    if (error != HEC_NoError)
        return binder.setCloudError(error);

    const auto etag = readReply(
        response, [](const Json::Value& json) { return StringHelper::toWide(readUploadResult(json).etag); });
    // An empty ETag would make the next upload replace whatever is there by then. And whatever the service
    // says, it can't have stored what it hasn't been given yet.
    if (!etag || etag->empty() || !inputEnded)
        return binder.setCloudError(HEC_LowLevelUnknownError);

    binder.setEtag(*etag);
    count(&LLFSPerfStat::uploadsCompleted);
    count(&LLFSPerfStat::bytesUploaded, byteCount);
}

HalmoraErrorCode StorageClient::evaluateStream(const CurlConnection& connection,
                                               const ICurlJsonResponse& response,
                                               const ErrorTable& errors) const
{
    if (connection.status().isError()) {
        HALMORA_LOG(Normal, "CURL error: ", connection.status().text(), " (1)");
        return response.isTooLong() ? HEC_LowLevelUnknownError : HEC_LowLevelNetworkConnectionError;
    }
    return evaluateReply(response).toCode(errors);
}

HalmoraErrorCode StorageClient::translateError(HalmoraErrorCode code) const
{
    if (code == HEC_LowLevelHttpForbiddenError)
        return HEC_CloudAuthenticationError;
    if (code == HEC_LowLevelHttpTemporaryUnavailableError)
        count(&LLFSPerfStat::serviceUnavailable);
    if (code == HEC_LowLevelNetworkConnectionError)
        count(&LLFSPerfStat::networkErrors);
    return KelvaraLowLevelProvider::translateError(code);
}

} // namespace Halmora::LowLevel::Impl
