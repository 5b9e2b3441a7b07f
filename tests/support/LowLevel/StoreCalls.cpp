/*
 * Wraps a store's streaming interface so that a test makes one call and gets one `StoreOutcome`.
 * Each call passes the store a binder, through which it reports the etag and any error, and the
 * binder writes these into the outcome. Errors are returned there, not thrown, except by the two
 * helpers that create Uris.
 */
#include "support/LowLevel/StoreCalls.h"

namespace Halmora::Testing {

using namespace LowLevel;

namespace {

// Refers to the caller's outcome without owning it, so the store has to release the binder before
// that outcome goes away.
class OutcomeBinder final : public ILowLevelFileInfoBinder {
public:
    OutcomeBinder(Uri uri, std::wstring lastKnownEtag, StoreOutcome& outcome)
        : uri(std::move(uri)), lastKnownEtag(std::move(lastKnownEtag)), outcome(outcome)
    {}
    // Lets a test check that the store has let go of the binder by the time a call returns.
    ~OutcomeBinder() override { outcome.binderReleased = true; }

    Uri getUri() const override { return uri; }
    std::wstring getLastKnownEtag() const override { return lastKnownEtag; }
    void setEtag(const std::wstring& etag) override { outcome.etag = etag; }
    void setCloudError(HalmoraErrorCode code) override { outcome.error = code; }

private:
    const Uri uri;
    const std::wstring lastKnownEtag;
    StoreOutcome& outcome;
};

} // namespace

std::unique_ptr<ILowLevelFileInfoBinder> binderFor(const Uri& uri, const std::wstring& lastKnownEtag,
                                                   StoreOutcome& outcome)
{
    return std::make_unique<OutcomeBinder>(uri, lastKnownEtag, outcome);
}

StoreOutcome uploadTo(ILowLevelFileSystem& store, const Uri& uri, std::string_view bytes,
                      const std::wstring& lastKnownEtag)
{
    StoreOutcome outcome;
    // Without a sink nothing is sent, and the outcome holds just what the binder was told. The
    // sink is destroyed at the end of this block, so anything its destructor reports still reaches
    // `outcome`.
    if (const auto sink = store.createSink(binderFor(uri, lastKnownEtag, outcome))) {
        sink->Put(reinterpret_cast<const byte*>(bytes.data()), bytes.size());
        // Marks the end of the content, which is needed even when `bytes` is empty.
        sink->MessageEnd();
    }
    return outcome;
}

StoreOutcome downloadFrom(ILowLevelFileSystem& store, const Uri& uri, const std::wstring& lastKnownEtag)
{
    StoreOutcome outcome;
    if (const auto source = store.createSource(binderFor(uri, lastKnownEtag, outcome))) {
        // The source takes ownership of the attached sink and deletes it. The sink only refers to
        // `outcome.bytes`.
        source->Attach(new CryptoPP::StringSink(outcome.bytes));
        source->PumpAll();
    }
    return outcome;
}

StoreOutcome deleteFrom(ILowLevelFileSystem& store, const Uri& uri, const std::wstring& lastKnownEtag)
{
    StoreOutcome outcome;
    store.deleteFile(binderFor(uri, lastKnownEtag, outcome));
    return outcome;
}

Uri newShareIn(ILowLevelFileSystem& store)
{
    HalmoraErrorCode error = HEC_NoError;
    // `error` is there because the call requires it, and isn't read. A missing Uri makes `value()`
    // throw.
    return store.createShareContainer(store.getRootUri(), error).value();
}

Uri newObjectIn(ILowLevelFileSystem& store, const Uri& share)
{
    HalmoraErrorCode error = HEC_NoError;
    return store.newChildUri(share, error).value();
}

} // namespace Halmora::Testing
