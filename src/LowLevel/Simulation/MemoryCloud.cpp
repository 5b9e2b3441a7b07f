/*
 * Serves one signed-in user's file and share calls from a shared in-memory store. An upload
 * gathers in a sink and reaches the store in one piece at the message end, while a download is
 * copied out whole before its source is returned. The binder supplies the Uri and the last known
 * ETag, and takes back the new ETag or the cloud error. In a Uri the path names the share and the
 * fileID the object.
 */
#include "LowLevel/Simulation/MemoryCloud.h"

#include "Util/HalmoraError.h"

#include <cryptopp/argnames.h>

#include <utility>

namespace Halmora::LowLevel {
namespace {

// Together with the maximum, `LLFSUsageStat::usedPercent` gives 200'000'000 * 100 / 1'000'000'000
// = 20 percent.
constexpr std::int64_t simulatedBytes = 200'000'000;
constexpr std::int64_t simulatedMaxBytes = 1'000'000'000;
constexpr std::int64_t simulatedShares = 6;
constexpr std::int64_t simulatedMaxShares = 30;

// Throws a plain character pointer, which a handler for `std::exception` does not catch.
void checkMemoryUri(const Uri& uri)
{
    if (uri.scheme != memorySchemeName || !uri.authority.empty())
        throw "uri not good";
}

Uri checkedUriOf(const ILowLevelFileInfoBinder& binder)
{
    Uri uri = binder.getUri();
    checkMemoryUri(uri);
    return uri;
}

/// Collects an upload, and stores it at the message end.
class MemorySink final : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    MemorySink(std::shared_ptr<MemoryBlob> blob, std::wstring user,
               std::unique_ptr<ILowLevelFileInfoBinder> binder)
        : blob(std::move(blob)), user(std::move(user)), uri(checkedUriOf(*binder)), binder(std::move(binder))
    {}

    // Nothing reaches the store before the message end, so an upload abandoned halfway leaves no
    // trace there. The 0 tells the pipeline that no input is left over, and is returned for a
    // refused upload too.
    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool) override
    {
        bytes.append(reinterpret_cast<const char*>(data), length);
        if (messageEnd)
            commit();
        return 0;
    }

    // Leaves `bytes` and `ended` alone, so a sink can't be reinitialised for a second message.
    void IsolatedInitialize(const CryptoPP::NameValuePairs&) override {}

private:
    void commit()
    {
        // Set before the store is asked, so a second message end throws even if the first upload
        // was refused.
        if (std::exchange(ended, true))
            throw HALMORA_ERROR(HEC_SecondMessageEnd);

        std::wstring etag;
        // The last known ETag is read here, at the end of the upload, not when the sink was made.
        // A message end without any data stores an empty object.
        const CloudErrorType result = blob->store(etag, user, uri.path, uri.fileID, std::exchange(bytes, {}),
                                                  binder->getLastKnownEtag());
        if (result == CloudErrorType::NoError)
            binder->setEtag(etag);
        else
            binder->setCloudError(cloudErrorToCode(result));
    }

    const std::shared_ptr<MemoryBlob> blob;
    const std::wstring user;
    // Must stay declared before `binder`: members are initialised in this order, and the Uri has
    // to be read before the pointer is moved away.
    const Uri uri;
    const std::unique_ptr<ILowLevelFileInfoBinder> binder;
    std::string bytes;
    bool ended = false;
};

/// A string source that owns its bytes.
class MemorySource final : public CryptoPP::StringSource {
public:
    explicit MemorySource(std::string content) : bytes(std::move(content))
    {
        // Done in the body because `bytes` comes to life only after the base class. The source
        // reads straight from that string, without a copy of its own. Nothing is pumped yet, so
        // the caller can attach a target first.
        SourceInitialize(/*pumpAll=*/false,
                         CryptoPP::MakeParameters(CryptoPP::Name::InputBuffer(),
                                                  CryptoPP::ConstByteArrayParameter(bytes)));
    }

private:
    const std::string bytes;
};

} // namespace

// Only draws an id. The share is not looked up, and no object is stored.
std::optional<Uri> MemoryCloud::newChildUri(const Uri& parent, HalmoraErrorCode& error)
{
    checkMemoryUri(parent);
    error = HEC_NoError;
    return Uri(parent.scheme, parent.authority, parent.path, blob->nextObjectId());
}

std::unique_ptr<BufferedTransformation>
MemoryCloud::createSink(std::unique_ptr<ILowLevelFileInfoBinder> binder)
{
    // The user is fixed here: a later `setAuthData` does not change under whose name a running
    // upload is stored.
    return std::make_unique<MemorySink>(blob, user(), std::move(binder));
}

std::unique_ptr<CryptoPP::Source> MemoryCloud::createSource(std::unique_ptr<ILowLevelFileInfoBinder> binder)
{
    const Uri uri = checkedUriOf(*binder);
    std::string bytes;
    std::wstring etag;
    // Content and ETag come from one call, so they belong to the same version.
    const CloudErrorType result = blob->load(bytes, etag, user(), uri.path, uri.fileID);
    if (result != CloudErrorType::NoError) {
        binder->setCloudError(cloudErrorToCode(result));
        return nullptr;
    }
    binder->setEtag(etag);
    return std::make_unique<MemorySource>(std::move(bytes));
}

void MemoryCloud::deleteFile(std::unique_ptr<ILowLevelFileInfoBinder> binder)
{
    const Uri uri = checkedUriOf(*binder);
    // Handed over on success too, whereas an upload sets the code only when it is refused.
    binder->setCloudError(
        cloudErrorToCode(blob->remove(user(), uri.path, uri.fileID, binder->getLastKnownEtag())));
}

std::optional<Uri> MemoryCloud::createShareContainer(const Uri& root, HalmoraErrorCode& error)
{
    error = HEC_NoError;
    // The new share's name becomes the path, replacing the root's, and the empty fileID marks no
    // object.
    return Uri(root.scheme, root.authority, blob->createShare(user()), L"");
}

HalmoraErrorCode MemoryCloud::setShareContainerPermission(const Uri& container,
                                                          const std::vector<FilePermissionPair>& wanted)
{
    return cloudErrorToCode(blob->setPermissions(user(), container.path, wanted));
}

HalmoraErrorCode MemoryCloud::deleteShareContainer(const Uri& container)
{
    checkMemoryUri(container);
    return HEC_NoError;
}

HalmoraErrorCode MemoryCloud::getChanges(const Uri& container, std::wstring& changeStamp,
                                         std::vector<ChangeHint>& changes)
{
    const auto found = blob->getChanges(container.path, changeStamp);
    if (!found)
        return HEC_CloudUriNeverExisted;
    // Appends, so entries already in `changes` stay. No changes is a success with nothing added.
    for (const MemoryBlob::Change& change : *found)
        changes.push_back({Uri(memorySchemeName, L"", container.path, change.objectId), change.etag});
    return HEC_NoError;
}

std::map<CredentialType, std::wstring> MemoryCloud::getAuthTypes()
{
    throw std::runtime_error("The method or operation is not implemented.");
}

std::unique_ptr<AuthData> MemoryCloud::createAuthData(CredentialType type, const std::wstring& credential,
                                                      HalmoraErrorCode& error)
{
    if (type != CredentialType::UserAndSecret)
        throw "";

    error = HEC_NoError;
    // Splits at the first bar: "ann|x|y" gives the user "ann" and the secret "x|y". Without a bar
    // the result is null although `error` says `HEC_NoError`, so callers must test the pointer.
    const std::size_t separator = credential.find(L'|');
    if (separator == credential.npos)
        return nullptr;
    return std::make_unique<AuthData>(credential.substr(0, separator), type,
                                      credential.substr(separator + 1));
}

HalmoraErrorCode MemoryCloud::setAuthData(const AuthData& authData)
{
    const std::lock_guard lock(userMutex);
    signedInUser = authData.user;
    return HEC_NoError;
}

// Returns a copy made under the lock, so another thread's sign-in can't alter the text in use. The
// mutex is not recursive, so never call this while holding it.
std::wstring MemoryCloud::user() const
{
    const std::lock_guard lock(userMutex);
    return signedInUser;
}

Uri MemoryCloud::getRootUri()
{
    return Uri(L"memory:///");
}

HalmoraErrorCode MemoryCloud::getAccountInfo(LLFSUsageStat& usage)
{
    // `updated` is left as it was.
    usage.actualBytes = simulatedBytes;
    usage.maxBytes = simulatedMaxBytes;
    usage.actualShares = simulatedShares;
    usage.maxShares = simulatedMaxShares;
    return HEC_NoError;
}

LLFSPerfStat MemoryCloud::getPerfStats(bool)
{
    // Each call starts a fresh period with zero counters, so the argument makes no difference.
    LLFSPerfStat statistics;
    statistics.reset();
    return statistics;
}

} // namespace Halmora::LowLevel
