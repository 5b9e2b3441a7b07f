#pragma once

#include "HighLevel/SerializableMemento.h"
#include "HighLevel/SerializableMetadata.h"
#include "LowLevel/ILowLevelFileSystem.h"
#include "Util/CanSyncProvider.h"

#include <functional>
#include <memory>

namespace Halmora::HighLevel {

class ILocalLog;

enum class DownloadResult {
    /// The object's cloud error says why.
    Failed = 0,
    Downloaded = 1,
    /// The cloud holds the version that is known here.
    Unchanged = 2,
    /// The cloud holds another version, which the local file already equals. Only a pull finds that out.
    LocalFileEqual = 3,
    Deleted = 4,
    /// Of directories and groups. For a file it counts as a failure.
    NeverExisted = 5
};

/// Something with a place in the cloud and in the mounted folder.
class ISerializable {
public:
    virtual ~ISerializable() = default;

    virtual Uri getUri() const = 0;
    /// From the root of the mount, which is "/". A directory's path ends in "/"; a group's is empty.
    virtual std::wstring getPath() const = 0;
};

/// The base of everything that is kept in the cloud as one encrypted blob: files, directories and groups. It
/// knows the object's identity, keys and last version, and streams the blob to and from the store.
///
/// An object is built for a job, used by one thread at a time, and dropped. A transfer that fails says why in
/// `getCloudError`. After a successful `deleteInCloud`, whatever names or transfers the object throws
/// `HEC_SerializableHasAlreadyBeenDeleted`.
class Serializable : public LowLevel::ILowLevelFileInfoBinder, public virtual ISerializable {
public:
    Uri getUri() const override;
    std::wstring getPath() const override;
    virtual std::wstring getName() const;
    FileType getType() const { return metadata.type; }
    const std::wstring& getParentPath() const { return parentPath; }
    ChildEntry toChildEntry() const { return metadata.toChildEntry(); }

    const SerializableMemento& getMemento() const { return memento; }
    int getStoredVersion() const;
    std::wstring getLastKnownEtag() const override;
    /// Throws `HEC_MissingEtagAfterDownload` for the empty text.
    void setLastKnownEtag(const std::wstring& etag);

    /// Of the transfer that was begun last.
    HalmoraErrorCode getCloudError() const { return cloudError; }
    void setCloudError(HalmoraErrorCode code) override;
    void setEtag(const std::wstring& etag) override;

    /// The newest full AES-256 key, which encrypts an upload. Null when there is none of at least
    /// `minVersion`. Throws `HEC_SerializableKeyError` when there is no key, or when the parent has yet to
    /// upload it.
    virtual const Util::IKey* getNewestKey(unsigned minVersion) const;
    /// Copies.
    virtual Util::KeyRing getKeys() const;

    /// Asks the store whether it has any version of the object, and changes nothing but the cloud error,
    /// which it returns: `HEC_NoError` when there is one, `HEC_CloudUriNeverExisted`, `HEC_CloudUriDeleted`,
    /// or why the store couldn't tell.
    HalmoraErrorCode checkInCloud();

    /// Deletes the last known version.
    virtual HalmoraErrorCode deleteInCloud();

protected:
    /// What `pumpAll` tells the host program. Without a Caskel or a size it tells nothing.
    struct Progress {
        std::wstring caption;
        SyncActionType action = SyncActionType::Upload;
        std::wstring uriText;
        std::uint64_t totalBytes = 0;
    };

    /// Throws `HEC_UnexpectedUriNullError` for a memento without a Uri.
    Serializable(SerializableMemento memento, const SerializableMetadata& metadata, std::wstring parentPath,
                 std::shared_ptr<ILocalLog> localLog,
                 std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);

    void checkNotDeleted() const;

    /// Starts an upload, which the message end commits. Null when the store refuses, and, without a cloud
    /// error, when there is no key of the version.
    std::unique_ptr<BufferedTransformation> buildUploadSink(unsigned keyVersion, bool compress);
    /// Logs that `buildUploadSink` gave nothing, with the Uri in a parameter of this name.
    void logMissingSink(const std::string& uriParameter) const;
    /// Throws `HEC_MissingEtagAfterUpload`, with parameters of these names, when the store has reported none.
    void saveEtagAfterUpload(const std::string& pathParameter, const std::string& uriParameter);

    /// Starts a download whose plain bytes go to the attachment. They are not to be trusted before `pumpAll`
    /// has succeeded. Null when the store refuses, and, without a cloud error, when nothing has changed.
    std::unique_ptr<CryptoPP::Source> buildSource(bool compressed,
                                                  std::unique_ptr<BufferedTransformation> attachment);
    /// Of a download that brought nothing, by its cloud error.
    DownloadResult resultWithoutContent() const;

    /// Moves everything from the source down its chain, and then, unless something has failed, ends the
    /// message. A store may still refuse an upload at that point, so look at the cloud error after a `true`.
    bool pumpAll(std::unique_ptr<CryptoPP::Source> source, const ICanSyncProvider& canSync,
                 const Progress& progress);
    /// Runs one step of a chain. False, with a cloud error, when it throws.
    bool pumpGuarded(const std::function<void()>& step);
    /// Sets the cloud error for an exception that has no code of its own, and logs it.
    void reportUnexpected(HalmoraErrorCode code, const std::exception& cause);

    SerializableMemento memento;
    /// What the store has reported during the current transfer.
    bool etagSet = false;
    std::wstring serverEtag;
    const std::shared_ptr<ILocalLog> localLog;
    const std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem;

private:
    std::unique_ptr<LowLevel::ILowLevelFileInfoBinder> beginTransfer();
    std::unique_ptr<CryptoPP::Source> openSource();
    std::unique_ptr<BufferedTransformation>
    buildEncryptFilter(unsigned keyVersion, std::unique_ptr<BufferedTransformation> target);
    std::wstring computePath() const;

    const SerializableMetadata metadata;
    const std::wstring parentPath;
    const std::wstring path;
    HalmoraErrorCode cloudError = HEC_NoError;
    bool deleted = false;
};

/// Fires `syncActionSignal`.
void emitSyncAction(const std::wstring& caption, FileType type, SyncActionType action,
                    const std::wstring& path, float progress, const std::wstring& uriText, bool finished,
                    bool failed);

} // namespace Halmora::HighLevel

namespace Halmora {
using HighLevel::DownloadResult;
} // namespace Halmora
