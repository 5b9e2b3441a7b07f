#pragma once

#include "LowLevel/ILowLevelFileInfoBinder.h"
#include "LowLevel/Service/KelvaraLowLevelProvider.h"
#include "LowLevel/Statistics.h"
#include "Util/Threads/SharedOwner.h"

namespace Halmora::LowLevel::Impl {

/// What the store, its sinks and its sources have in common: the counters, and the meaning of the storage
/// host's replies.
class StorageClient : public KelvaraLowLevelProvider {
public:
    using Binder = std::unique_ptr<ILowLevelFileInfoBinder>;
    using PerfStats = Util::SharedOwner<LLFSPerfStat>;

protected:
    StorageClient(std::shared_ptr<VersionSentinel> sentinel, PerfStats perfStats);

    /// Each table holds the one before it, and `more`.
    static ErrorTable accountErrors(const ErrorTable& more = {});
    static ErrorTable containerErrors(const ErrorTable& more = {});
    static ErrorTable objectErrors(const ErrorTable& more = {});

    static ErrorTable uploadErrors(const ErrorTable& more = {});
    static ErrorTable downloadErrors();

    void count(std::int64_t LLFSPerfStat::*counter, std::uint64_t amount = 1) const;

    /// Gives the binder the ETag or the error, and counts the upload.
    void reportUpload(ILowLevelFileInfoBinder& binder, HalmoraErrorCode error,
                      const ICurlJsonResponse& response, std::uint64_t byteCount, bool inputEnded) const;

    /// For a streamed transfer that is over.
    HalmoraErrorCode evaluateStream(const CurlConnection& connection, const ICurlJsonResponse& response,
                                    const ErrorTable& errors) const;

    HalmoraErrorCode translateError(HalmoraErrorCode code) const override;

    const PerfStats perfStats;
};

} // namespace Halmora::LowLevel::Impl
