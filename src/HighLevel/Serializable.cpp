/*
 * Carries one cloud object through its transfers and keeps what the store reports about them.
 * `beginTransfer` clears the previous outcome and hands out a binder, through which the store
 * writes into `etagSet`, `serverEtag` and `cloudError`; the code that began the transfer then
 * judges it by these fields. A reported ETag doesn't touch the memento by itself:
 * `saveEtagAfterUpload` copies it there as a separate step, so a failed transfer leaves the last
 * known version in place.
 */
#include "HighLevel/Serializable.h"

#include "Util/Logging.h"

namespace Halmora::HighLevel {
namespace {

/// Lets a store, which owns the binder that it is given, report to an object that it doesn't own.
class SerializableBinder final : public LowLevel::ILowLevelFileInfoBinder {
public:
    // Holds a plain reference, so the object must outlive every binder that a store still has.
    explicit SerializableBinder(Serializable& serializable) : serializable(serializable) {}

    Uri getUri() const override { return serializable.getUri(); }
    std::wstring getLastKnownEtag() const override { return serializable.getLastKnownEtag(); }
    void setEtag(const std::wstring& etag) override { serializable.setEtag(etag); }
    void setCloudError(HalmoraErrorCode code) override { serializable.setCloudError(code); }

private:
    Serializable& serializable;
};

} // namespace

// Members are initialised in the order of their declaration: `path` has to stay declared after
// `metadata` and `parentPath`, since `computePath` reads both.
Serializable::Serializable(SerializableMemento memento, const SerializableMetadata& metadata,
                           std::wstring parentPath, std::shared_ptr<ILocalLog> localLog,
                           std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : memento(std::move(memento)),
      localLog(std::move(localLog)),
      cloudFileSystem(std::move(cloudFileSystem)),
      metadata(metadata),
      parentPath(std::move(parentPath)),
      path(computePath())
{
    // Without `this->` the name would mean the parameter, which has been moved from by now.
    if (this->memento.ownUri == emptyUri)
        throw HALMORA_ERROR(HEC_UnexpectedUriNullError);
}

std::wstring Serializable::computePath() const
{
    // A child named "a.txt" under "/docs/" gets "/docs/a.txt".
    return metadata.type == FileType::GroupInfo ? parentPath : parentPath + metadata.name;
}

void Serializable::checkNotDeleted() const
{
    if (deleted)
        throw HALMORA_ERROR(HEC_SerializableHasAlreadyBeenDeleted);
}

Uri Serializable::getUri() const
{
    checkNotDeleted();
    return memento.ownUri;
}

std::wstring Serializable::getPath() const
{
    checkNotDeleted();
    return path;
}

std::wstring Serializable::getName() const
{
    checkNotDeleted();
    return metadata.name;
}

int Serializable::getStoredVersion() const
{
    checkNotDeleted();
    return memento.storedVersion;
}

std::wstring Serializable::getLastKnownEtag() const
{
    checkNotDeleted();
    return memento.lastKnownEtag;
}

void Serializable::setLastKnownEtag(const std::wstring& etag)
{
    // Tested before the assignment, so a refusal keeps the old ETag.
    if (etag.empty())
        throw HALMORA_ERROR(HEC_MissingEtagAfterDownload)
            .addParameter("LastKnownEtag", memento.lastKnownEtag);
    memento.lastKnownEtag = etag;
}

void Serializable::saveEtagAfterUpload(const std::string& pathParameter, const std::string& uriParameter)
{
    if (!etagSet) {
        throw HALMORA_ERROR(HEC_MissingEtagAfterUpload)
            .addParameter("LastKnownEtag", memento.lastKnownEtag)
            .addParameter(pathParameter, getPath())
            .addParameter(uriParameter, getUri());
    }
    // Changes only the memento in memory; writing it to the local log is left to the caller.
    memento.lastKnownEtag = serverEtag;
}

void Serializable::setEtag(const std::wstring& etag)
{
    checkNotDeleted();
    etagSet = true;
    serverEtag = etag;
}

void Serializable::setCloudError(HalmoraErrorCode code)
{
    // The newest error wins, and the one that it replaces survives only in the log.
    if (cloudError != HEC_NoError) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_SyncCloudErrorOverwrite)
                                 .addParameter("RelativePath", getPath())
                                 .addParameter("OldError", HALMORA_ERROR_FROM(cloudError))
                                 .addParameter("NewError", HALMORA_ERROR_FROM(code)));
    }
    cloudError = code;
}

const Util::IKey* Serializable::getNewestKey(unsigned minVersion) const
{
    if (metadata.keys.empty()) {
        throw HALMORA_ERROR(HEC_SerializableKeyError)
            .addParameter("Description", "child has not been assigned any keys");
    }
    // A child's keys are in its parent's listing. Content encrypted before that listing is
    // uploaded would be under a key that the cloud's listing may not hold yet.
    if (metadata.parentUploadPending) {
        throw HALMORA_ERROR(HEC_SerializableKeyError)
            .addParameter("Description", "Parent directory must be uploaded before uploading children!");
    }
    // Objects under any other key are still read, but nothing new is written under one.
    const Util::IKey* key = Util::newestFullAES256Key(metadata.keys);
    // With version 3 as the newest, a minimum of 3 returns that key and a minimum of 4 returns
    // null.
    return key && static_cast<std::uint32_t>(key->getKeyVersion()) >= minVersion ? key : nullptr;
}

Util::KeyRing Serializable::getKeys() const
{
    return Util::cloneKeys(metadata.keys);
}

std::unique_ptr<LowLevel::ILowLevelFileInfoBinder> Serializable::beginTransfer()
{
    checkNotDeleted();
    // Reset before the store gets the binder: an `etagSet` left from an earlier transfer would
    // make `checkInCloud` and `saveEtagAfterUpload` take this one for answered.
    etagSet = false;
    serverEtag.clear();
    cloudError = HEC_NoError;
    return std::make_unique<SerializableBinder>(*this);
}

HalmoraErrorCode Serializable::checkInCloud()
{
    if (const auto source = openSource()) {
        // A store may answer only once it is pumped.
        source->Attach(new CryptoPP::BitBucket);
        // Pumps byte by byte and stops at the first ETag or error, or when the source has run out,
        // so that no more content than needed is fetched.
        while (!etagSet && cloudError == HEC_NoError && source->Pump(1) != 0) {
        }
    }
    // A match with the known ETag arrives as an error code, yet proves that a version exists. A
    // store that reported neither an ETag nor an error has proved nothing, so its silence becomes
    // an error too.
    if (etagSet || cloudError == HEC_CloudEtagMatch)
        cloudError = HEC_NoError;
    else if (cloudError == HEC_NoError)
        cloudError = HEC_LowLevelUnknownError;
    return cloudError;
}

HalmoraErrorCode Serializable::deleteInCloud()
{
    // Only what has a name in a directory is deleted this way. For a group this throws.
    getName();

    cloudFileSystem->deleteFile(beginTransfer());
    // The store's answer has come in through the binder during the call. After an error the object
    // stays usable, and the deletion can be tried again.
    deleted = cloudError == HEC_NoError;
    return cloudError;
}

} // namespace Halmora::HighLevel
