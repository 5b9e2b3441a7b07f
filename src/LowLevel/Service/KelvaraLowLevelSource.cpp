#include "LowLevel/Service/KelvaraLowLevelSource.h"

#include "Util/Logging.h"

namespace Halmora::LowLevel::Impl {

KelvaraLowLevelSource::KelvaraLowLevelSource(Binder binder, std::shared_ptr<VersionSentinel> sentinel,
                                             std::shared_ptr<CurlJsonSourceResponse> response,
                                             PerfStats perfStats)
    : StorageClient(std::move(sentinel), std::move(perfStats)),
      connection(response->connection()),
      response(std::move(response)),
      binder(std::move(binder))
{}

KelvaraLowLevelSource::~KelvaraLowLevelSource()
{
    try {
        reportEtag();
    } catch (...) {
        HALMORA_LOG(Error, HALMORA_CURRENT_ERROR());
    }
}

void KelvaraLowLevelSource::Attach(BufferedTransformation* chain)
{
    response->Attach(chain);
}

std::size_t KelvaraLowLevelSource::Pump2(CryptoPP::lword& byteCount, bool blocking)
{
    if (checkResult()) {
        byteCount = 0;
        return 0;
    }
    const std::size_t blocked = response->Pump2(byteCount, blocking);
    reportEtag();
    checkResult();
    return blocked;
}

// The object is the only message.
std::size_t KelvaraLowLevelSource::PumpMessages2(unsigned& messageCount, bool blocking)
{
    const bool wanted = messageCount > 0 && !done;
    const std::size_t blocked = wanted ? PumpAll2(blocking) : 0;
    messageCount = wanted && done ? 1 : 0;
    return blocked;
}

std::size_t KelvaraLowLevelSource::PumpAll2(bool blocking)
{
    CryptoPP::lword everything = CryptoPP::LWORD_MAX;
    return Pump2(everything, blocking);
}

bool KelvaraLowLevelSource::SourceExhausted() const
{
    return response->SourceExhausted();
}

void KelvaraLowLevelSource::reportEtag()
{
    if (etagReported)
        return;
    if (response->isNotModified()) {
        etagReported = true;
        binder->setCloudError(HEC_CloudEtagMatch);
    } else if (const std::wstring etag = response->getETag(); response->isOk() && !etag.empty()) {
        etagReported = true;
        binder->setEtag(etag);
    }
}

bool KelvaraLowLevelSource::checkResult()
{
    if (done || !SourceExhausted())
        return done;

    done = true;
    const HalmoraErrorCode error = evaluateStream(*connection, *response, downloadErrors());
    reportEtag();
    if (response->isNotModified())
        return true;

    // Without its ETag, a version can be neither told from the next nor replaced.
    if (error != HEC_NoError || !response->isOk() || !etagReported) {
        binder->setCloudError(error != HEC_NoError ? error : HEC_LowLevelUnknownError);
    } else {
        response->AttachedTransformation()->MessageEnd();
        count(&LLFSPerfStat::bytesDownloaded, response->bytesReceived);
    }
    return true;
}

} // namespace Halmora::LowLevel::Impl
