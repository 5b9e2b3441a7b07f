#pragma once

#include "LowLevel/Service/StorageClient.h"

namespace Halmora::LowLevel::Impl {

/// An upload under way, for the thread that started it. The message end completes it; destroying the sink
/// before that abandons it and reports nothing. Once the binder has the outcome, which may be before the
/// message end, every put returns 1 and every flush true.
class KelvaraLowLevelSink : public CryptoPP::Sink, private StorageClient {
public:
    KelvaraLowLevelSink(Binder binder, std::shared_ptr<VersionSentinel> sentinel,
                        std::shared_ptr<CurlPostSinkRequest> request,
                        std::shared_ptr<CurlJsonDataResponse> response, PerfStats perfStats);

    void IsolatedInitialize(const CryptoPP::NameValuePairs& parameters) override;
    std::size_t Put2(const byte* bytes, std::size_t length, int messageEnd, bool blocking) override;
    bool IsolatedFlush(bool hardFlush, bool blocking) override;

private:
    /// Reports the outcome when the transfer is over. True from then on.
    bool CheckErrors();

    const std::shared_ptr<CurlConnection> connection;
    const std::shared_ptr<CurlPostSinkRequest> request;
    const std::shared_ptr<CurlJsonDataResponse> response;
    const Binder binder;
    bool ended = false;
    bool done = false;
};

} // namespace Halmora::LowLevel::Impl
