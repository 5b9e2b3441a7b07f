#pragma once

#include "LowLevel/Service/StorageClient.h"

namespace Halmora::LowLevel::Impl {

/// A download under way, for the thread that started it. The binder gets the ETag as soon as it is known, and
/// an error at the end. Destroying the source abandons the transfer.
///
/// The source alone ends the message of the chain given to `Attach`, and only when all of the object has
/// arrived. That chain is therefore not what `AttachedTransformation` leads to.
class KelvaraLowLevelSource : public CryptoPP::Source, private StorageClient {
public:
    KelvaraLowLevelSource(Binder binder, std::shared_ptr<VersionSentinel> sentinel,
                          std::shared_ptr<CurlJsonSourceResponse> response, PerfStats perfStats);
    ~KelvaraLowLevelSource() override;

    void Attach(BufferedTransformation* chain) override;

    std::size_t Pump2(CryptoPP::lword& byteCount, bool blocking) override;
    std::size_t PumpMessages2(unsigned& messageCount, bool blocking) override;
    std::size_t PumpAll2(bool blocking) override;
    bool SourceExhausted() const override;

private:
    /// Reports the ETag, or that it matches, once.
    void reportEtag();
    /// Reports the outcome when the last byte has been handed on. True from then on.
    bool checkResult();

    const std::shared_ptr<CurlConnection> connection;
    const std::shared_ptr<CurlJsonSourceResponse> response;
    const Binder binder;
    bool etagReported = false;
    bool done = false;
};

} // namespace Halmora::LowLevel::Impl
