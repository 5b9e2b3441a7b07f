#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/KelvaraLowLevelFileSystem.h"
#include "LowLevel/Service/KelvaraLowLevelSink.h"
#include "LowLevel/Service/KelvaraLowLevelSource.h"

namespace Halmora::LowLevel::Impl {

namespace {

std::wstring randomFileName()
{
    constexpr std::size_t length = 32;
    constexpr std::wstring_view alphabet = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::wstring name;
    for (const byte value : randomBytes(length))
        name += alphabet[value % alphabet.size()];
    return name;
}

} // namespace

std::string KelvaraLowLevelFileSystem::Target::uploadUrl() const
{
    return makeStorageUrl("v1/uploadfile/" + path + "?etag=" + etag);
}

std::string KelvaraLowLevelFileSystem::Target::downloadUrl() const
{
    return makeStorageUrl("v1/downloadfile/" + path + "?version=0&etag=" + etag);
}

std::string KelvaraLowLevelFileSystem::Target::deleteUrl() const
{
    return makeStorageUrl("v1/deletefile/" + path + "?etag=" + etag);
}

auto KelvaraLowLevelFileSystem::targetOf(ILowLevelFileInfoBinder& binder) const -> std::optional<Target>
{
    const Uri uri = binder.getUri();
    const std::wstring etag = binder.getLastKnownEtag();
    if (!canReach(uri) || !isPlainName(uri.fileID) || etag == deletedMarker) {
        binder.setCloudError(HEC_LowLevelUnknownError);
        return std::nullopt;
    }
    const bool isNew = etag == invalidMarker;
    return Target{escape(uri.path) + "/" + escape(uri.fileID), isNew ? "" : escape(etag), isNew};
}

auto KelvaraLowLevelFileSystem::startUpload(const Target& target) const -> Connection
{
    if (target.isNew)
        count(&LLFSPerfStat::newFiles);
    return startRequest();
}

auto KelvaraLowLevelFileSystem::startDownload() const -> Connection
{
    count(&LLFSPerfStat::downloadsStarted);
    return startRequest();
}

std::optional<Uri> KelvaraLowLevelFileSystem::newChildUri(const Uri& parent, HalmoraErrorCode& error)
{
    count(&LLFSPerfStat::newFiles);
    Uri child(parent.getSchemeID(), parent.authority, parent.path, randomFileName());
    error = HEC_NoError;
    return child;
}

std::unique_ptr<BufferedTransformation> KelvaraLowLevelFileSystem::createSink(Binder binder)
{
    const auto target = targetOf(*binder);
    if (!target)
        return nullptr;

    const Connection connection = startUpload(*target);
    const auto request = makePostSinkRequest(connection, target->uploadUrl());
    const auto response = makeJsonResponse(connection, smallJsonReply);
    if (const HalmoraErrorCode error = performSimpleOperationWithRetry(request, response).toCode()) {
        binder->setCloudError(error);
        return nullptr;
    }
    return std::make_unique<KelvaraLowLevelSink>(std::move(binder), sentinel, request, response, perfStats);
}

std::unique_ptr<CryptoPP::Source> KelvaraLowLevelFileSystem::createSource(Binder binder)
{
    const auto target = targetOf(*binder);
    if (!target)
        return nullptr;

    const Connection connection = startDownload();
    const auto request = makeGetRequest(connection, target->downloadUrl());
    const auto response = makeJsonSourceResponse(connection);
    if (target->namesVersion())
        response->acceptNotModified();
    if (const HalmoraErrorCode error = performSimpleOperationWithRetry(request, response).toCode()) {
        binder->setCloudError(error);
        return nullptr;
    }
    return std::make_unique<KelvaraLowLevelSource>(std::move(binder), sentinel, response, perfStats);
}

void KelvaraLowLevelFileSystem::deleteFile(Binder binder)
{
    const auto target = targetOf(*binder);
    if (!target)
        return;

    const Connection connection = startRequest();
    if (const HalmoraErrorCode error = call(makePostDataRequest(connection, target->deleteUrl()),
                                            objectErrors({{"EtagError", HEC_CloudEtagConflict}})))
        binder->setCloudError(error);
}

void KelvaraLowLevelFileSystem::uploadFile(Binder binder, const SecByteBlock& bytes)
{
    const auto target = targetOf(*binder);
    if (!target)
        return;

    const Connection connection = startUpload(*target);
    const auto response = makeJsonResponse(connection, smallJsonReply);
    const HalmoraErrorCode error =
        call(makePostBytesRequest(connection, target->uploadUrl(), bytes), uploadErrors(), response);
    reportUpload(*binder, error, *response, bytes.size(), true);
}

void KelvaraLowLevelFileSystem::downloadFile(Binder binder, SecByteBlock& bytes)
{
    const auto target = targetOf(*binder);
    if (!target)
        return;

    const Connection connection = startDownload();
    const auto response = makeDataResponse(connection);
    if (target->namesVersion())
        response->acceptNotModified();
    if (const HalmoraErrorCode error =
            call(makeGetRequest(connection, target->downloadUrl()), downloadErrors(), response))
        return binder->setCloudError(error);
    if (!response->isOk())
        return binder->setCloudError(response->isNotModified() ? HEC_CloudEtagMatch
                                                               : HEC_LowLevelUnknownError);

    // Without its ETag, a version can be neither told from the next nor replaced.
    const std::wstring etag = response->getETag();
    if (etag.empty())
        return binder->setCloudError(HEC_LowLevelUnknownError);
    bytes = response->getBytes();
    binder->setEtag(etag);
    count(&LLFSPerfStat::bytesDownloaded, bytes.size());
}

} // namespace Halmora::LowLevel::Impl
