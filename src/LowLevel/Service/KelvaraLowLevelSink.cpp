#include "LowLevel/Service/KelvaraLowLevelSink.h"

namespace Halmora::LowLevel::Impl {

namespace {
/// How a put tells that it takes no more.
constexpr std::size_t refused = 1;
} // namespace

KelvaraLowLevelSink::KelvaraLowLevelSink(Binder binder, std::shared_ptr<VersionSentinel> sentinel,
                                         std::shared_ptr<CurlPostSinkRequest> request,
                                         std::shared_ptr<CurlJsonDataResponse> response, PerfStats perfStats)
    : StorageClient(std::move(sentinel), std::move(perfStats)),
      connection(request->connection()),
      request(std::move(request)),
      response(std::move(response)),
      binder(std::move(binder))
{}

void KelvaraLowLevelSink::IsolatedInitialize(const CryptoPP::NameValuePairs& parameters)
{
    ended = false;
    done = false;
    request->IsolatedInitialize(parameters);
}

std::size_t KelvaraLowLevelSink::Put2(const byte* bytes, std::size_t length, int messageEnd, bool blocking)
{
    if (CheckErrors())
        return refused;
    const std::size_t result = request->Put2(bytes, length, messageEnd, blocking);
    ended = ended || messageEnd != 0;
    return CheckErrors() ? refused : result;
}

bool KelvaraLowLevelSink::IsolatedFlush(bool hardFlush, bool blocking)
{
    if (CheckErrors())
        return true;
    const bool result = request->IsolatedFlush(hardFlush, blocking);
    return CheckErrors() || result;
}

bool KelvaraLowLevelSink::CheckErrors()
{
    if (done || connection->isStreaming())
        return done;

    done = true;
    const ErrorTable errors = uploadErrors({{"SubscriptionNotExisting", HEC_CloudAuthenticationError}});
    reportUpload(*binder, evaluateStream(*connection, *response, errors), *response, request->bytesPut,
                 ended);
    return true;
}

} // namespace Halmora::LowLevel::Impl
