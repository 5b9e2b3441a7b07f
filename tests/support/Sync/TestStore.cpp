/*
 * Puts a layer that notes calls and fails on demand in front of an in-memory cloud. Requests that
 * can fail pass through `begin`, which runs what a test has planned and returns the fault to act
 * out; the operation then decides by its stage whether the blob is touched before the error is
 * told. Transfers are streams: an upload reaches the blob when its message ends, while a download
 * is loaded when its source is made and tells its ETag and late errors during pumping. Results and
 * errors of transfers go to the binder.
 */
#include "support/Sync/TestStore.h"

#include <cryptopp/argnames.h>

#include <utility>

namespace Halmora::Testing {
namespace {

using CryptoPP::lword;

// Gathers the whole message in memory. If it is destroyed before the message ends, nothing has
// reached the blob.
class Upload final : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    using Commit = std::function<void(LowLevel::ILowLevelFileInfoBinder&, std::string)>;

    Upload(TestStore::Binder binder, Commit commit) : binder(std::move(binder)), commit(std::move(commit)) {}

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool) override
    {
        bytes.append(reinterpret_cast<const char*>(data), length);
        if (messageEnd)
            commit(*binder, std::move(bytes));
        // Crypto++ expects the number of bytes left unprocessed, and there are none.
        return 0;
    }

    void IsolatedInitialize(const CryptoPP::NameValuePairs&) override {}

private:
    const TestStore::Binder binder;
    const Commit commit;
    std::string bytes;
};

/// Names the ETag with the first pump, and the error, if any, when its bytes have run out.
class Download final : public CryptoPP::StringSource {
public:
    Download(TestStore::Binder binder, std::wstring etag, std::string content, HalmoraErrorCode error)
        : binder(std::move(binder)), etag(std::move(etag)), bytes(std::move(content)), error(error)
    {
        // The source only points to its input, so it is given the member, which lives as long as
        // the source does. That is possible only here, once the members exist.
        SourceInitialize(false, CryptoPP::MakeParameters(CryptoPP::Name::InputBuffer(),
                                                         CryptoPP::ConstByteArrayParameter(bytes)));
    }

    std::size_t Pump2(lword& count, bool blocking) override
    {
        // Empty after the first pump, and from the start if the load has failed; the binder then
        // gets no ETag.
        if (!etag.empty())
            binder->setEtag(std::exchange(etag, {}));
        const std::size_t blocked = StringSource::Pump2(count, blocking);
        // `count` now holds what was really pumped, so zero means the end. A download cut to 5
        // bytes hands these over first and reports its error at the next pump, once.
        if (count == 0 && error != HEC_NoError)
            binder->setCloudError(std::exchange(error, HEC_NoError));
        return blocked;
    }

private:
    const TestStore::Binder binder;
    std::wstring etag;
    const std::string bytes;
    HalmoraErrorCode error;
};

} // namespace

TestStore::TestStore(std::shared_ptr<LowLevel::MemoryBlob> blob, std::wstring user, EmptyEtag emptyEtag)
    : blob(blob), user(user), emptyEtag(emptyEtag), cloud(blob)
{
    // The cloud acts for the same user whom the direct calls to the blob name.
    cloud.setAuthData(AuthData(user, CredentialType::UserAndSecret, L""));
}

void TestStore::failNext(Call call, Fault fault, int skip)
{
    const std::lock_guard lock(mutex);
    plans.push_back({call, skip, [fault](Call) { return fault; }});
}

void TestStore::beforeNext(Call call, std::function<void()> action, int skip)
{
    const std::lock_guard lock(mutex);
    // The step returns no fault, so the call goes on as usual after the action.
    plans.push_back({call, skip, [action](Call) {
                         action();
                         return std::nullopt;
                     }});
}

std::vector<Call> TestStore::takeCalls()
{
    const std::lock_guard lock(mutex);
    return std::exchange(calls, {});
}

std::optional<Fault> TestStore::begin(Call call)
{
    // Due steps are gathered under the lock but run without it: an action may use this store
    // itself, and the mutex can't be locked twice by one thread.
    std::vector<Script> due;
    {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
        plans.remove_if([&](Plan& plan) {
            // Only calls of the plan's kind count down. With a skip of 1, the first finds 1 and
            // passes, the second finds 0 and makes the plan due, which also removes it.
            if (plan.call != call || plan.skip-- > 0)
                return false;
            due.push_back(plan.step);
            return true;
        });
    }

    std::optional<Fault> fault = script ? script(call) : std::nullopt;
    for (const Script& step : due) {
        // A planned fault overrides the script's, and among several due plans the last fault wins.
        if (const std::optional<Fault> planned = step(call))
            fault = planned;
    }
    // Read last, because the script or a step may just have set it, as `Machine::crash` does. A
    // default fault is a refusal with a connection error.
    return offline ? Fault() : fault;
}

std::optional<Fault> TestStore::begin(Call call, const LowLevel::ILowLevelFileInfoBinder& binder)
{
    // An object known to be deleted is refused before anything is noted: `takeCalls` doesn't show
    // the request, and no script or plan sees it.
    if (binder.getLastKnownEtag() == deletedMarker)
        return Fault{HEC_LowLevelUnknownError};
    return begin(call);
}

// The ETag that the blob is to compare. Where an upload without one needs no condition, the marker
// is replaced by the object's current ETag, so that the comparison succeeds. If there is no
// object, or only creation is allowed, the marker is passed on.
std::wstring TestStore::conditionOf(const LowLevel::ILowLevelFileInfoBinder& binder) const
{
    std::wstring etag = binder.getLastKnownEtag();
    if (etag == invalidMarker && emptyEtag == EmptyEtag::NoCondition) {
        std::string bytes;
        std::wstring current;
        if (blob->load(bytes, current, user, binder.getUri().path, binder.getUri().fileID) ==
            CloudErrorType::NoError)
            return current;
    }
    return etag;
}

std::optional<Uri> TestStore::newChildUri(const Uri& parent, HalmoraErrorCode& error)
{
    // The stage doesn't matter here: with any fault, no URI is made.
    if (const std::optional<Fault> fault = begin(Call::NewUri)) {
        error = fault->code;
        return std::nullopt;
    }
    return cloud.newChildUri(parent, error);
}

std::unique_ptr<BufferedTransformation> TestStore::createSink(Binder binder)
{
    const std::optional<Fault> fault = begin(Call::Upload, *binder);
    if (fault && fault->stage == Fault::Refused) {
        binder->setCloudError(fault->code);
        return nullptr;
    }

    // Refers to this store, which therefore has to outlive the sink.
    const auto commit = [this, fault](LowLevel::ILowLevelFileInfoBinder& object, std::string bytes) {
        if (fault && fault->stage == Fault::Cut)
            return object.setCloudError(fault->code);

        std::wstring etag;
        const Uri uri = object.getUri();
        // The condition is worked out when the bytes are complete, so what another machine stored
        // during the transfer counts. A lost reply stores them as well.
        const HalmoraErrorCode result = cloudErrorToCode(
            blob->store(etag, user, uri.path, uri.fileID, std::move(bytes), conditionOf(object)));
        // A fault goes before the blob's own answer. After a lost reply, the object is stored but
        // the binder never gets its new ETag.
        if (fault || result != HEC_NoError)
            return object.setCloudError(fault ? fault->code : result);
        object.setEtag(etag);
    };
    return std::make_unique<Upload>(std::move(binder), commit);
}

std::unique_ptr<CryptoPP::Source> TestStore::createSource(Binder binder)
{
    const std::optional<Fault> fault = begin(Call::Download, *binder);
    // A download changes nothing in the store, so a lost reply looks just like a refusal.
    if (fault && fault->stage != Fault::Cut) {
        binder->setCloudError(fault->code);
        return nullptr;
    }

    std::string bytes;
    std::wstring etag;
    const Uri uri = binder->getUri();
    HalmoraErrorCode result = cloudErrorToCode(blob->load(bytes, etag, user, uri.path, uri.fileID));
    // The caller already has this version, so it gets a code in place of the content.
    if (result == HEC_NoError && etag == binder->getLastKnownEtag())
        result = HEC_CloudEtagMatch;
    // Unlike a refusal, which gives null at once, this error waits in an empty download until that
    // is pumped.
    if (result != HEC_NoError)
        return std::make_unique<Download>(std::move(binder), L"", "", fault ? fault->code : result);

    // Only a cut gets this far: of 5 bytes, 2 remain, and the ETag is still that of the whole
    // object.
    if (fault)
        bytes.resize(bytes.size() / 2);
    return std::make_unique<Download>(std::move(binder), etag, std::move(bytes),
                                      fault ? fault->code : HEC_NoError);
}

void TestStore::deleteFile(Binder binder)
{
    const std::optional<Fault> fault = begin(Call::Delete, *binder);
    // A delete can't be cut halfway, so a cut counts as a refusal. Only a lost reply goes on to
    // remove the object and then reports its fault.
    if (fault && fault->stage != Fault::ReplyLost)
        return binder->setCloudError(fault->code);

    const Uri uri = binder->getUri();
    const HalmoraErrorCode result =
        cloudErrorToCode(blob->remove(user, uri.path, uri.fileID, conditionOf(*binder)));
    if (fault || result != HEC_NoError)
        binder->setCloudError(fault ? fault->code : result);
}

HalmoraErrorCode TestStore::getChanges(const Uri& container, std::wstring& stamp,
                                       std::vector<LowLevel::ChangeHint>& changes)
{
    // A fault leaves the stamp and the list untouched, so the caller can ask again from the same
    // point.
    if (const std::optional<Fault> fault = begin(Call::Changes))
        return fault->code;

    // The service doesn't name the container of a change.
    const HalmoraErrorCode result = cloud.getChanges(container, stamp, changes);
    for (LowLevel::ChangeHint& change : changes)
        change.uri.path = L"unknown";
    return result;
}

HalmoraErrorCode TestStore::getAccountInfo(LowLevel::LLFSUsageStat& result)
{
    if (const std::optional<Fault> fault = begin(Call::AccountInfo))
        return fault->code;
    result = usage;
    return HEC_NoError;
}

} // namespace Halmora::Testing
