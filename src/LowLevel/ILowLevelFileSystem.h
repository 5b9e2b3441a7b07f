#pragma once

#include "LowLevel/ChangeHint.h"
#include "LowLevel/ILowLevelFileInfoBinder.h"
#include "LowLevel/Statistics.h"
#include "Util/AuthData.h"
#include "Util/FilePermission.h"

#include <cryptopp/filters.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Halmora {

namespace LowLevel {

/// A cloud store: objects in shared containers, changed under ETag control. An object's Uri has the container
/// as its path and the object's name as its file id; a container's has no file id.
///
/// Several threads may call it at once, and each call runs on its caller's thread; a sink or a source belongs
/// to one thread. Failures of the service and of the network are codes, not exceptions.
class ILowLevelFileSystem : Util::NotCopyable {
public:
    virtual ~ILowLevelFileSystem() = default;

    /// A name for a new object in the parent's container. Nothing is stored yet.
    virtual std::optional<Uri> newChildUri(const Uri& parent, HalmoraErrorCode& error) = 0;

    /// Starts an upload that replaces the binder's last known version. The message end commits it; a sink
    /// destroyed before that stores nothing. The binder gets the new ETag or the error, possibly before the
    /// message end, and a sink may refuse further bytes from then on. Null, with the error at the binder,
    /// when the upload can't start.
    virtual std::unique_ptr<BufferedTransformation>
    createSink(std::unique_ptr<ILowLevelFileInfoBinder> binder) = 0;

    /// Starts a download: `Attach` a chain and pump. The binder gets the ETag or the error either here or
    /// during a pump; a store may answer `HEC_CloudEtagMatch` in place of the version that the caller holds.
    /// When a pump moves nothing, send a message end to `AttachedTransformation()`: with either kind of store
    /// the chain has then had exactly one if the download is complete. Null, with the error at the binder,
    /// when the download can't start.
    virtual std::unique_ptr<CryptoPP::Source>
    createSource(std::unique_ptr<ILowLevelFileInfoBinder> binder) = 0;

    /// Deletes the binder's last known version.
    virtual void deleteFile(std::unique_ptr<ILowLevelFileInfoBinder> binder) = 0;

    /// A new container that the user owns.
    virtual std::optional<Uri> createShareContainer(const Uri& root, HalmoraErrorCode& error) = 0;
    /// `wanted` is the whole list of members: whoever is missing loses access.
    virtual HalmoraErrorCode setShareContainerPermission(const Uri& container,
                                                         const std::vector<FilePermissionPair>& wanted) = 0;
    virtual HalmoraErrorCode deleteShareContainer(const Uri& container) = 0;

    /// Appends what has changed since the stamp, and advances the stamp. The first stamp is the empty text.
    virtual HalmoraErrorCode getChanges(const Uri& container, std::wstring& changeStamp,
                                        std::vector<ChangeHint>& changes) = 0;

    /// The kinds of credential that the store accepts, each with a description.
    virtual std::map<CredentialType, std::wstring> getAuthTypes() = 0;
    /// Null for a credential that can't be read. Doesn't ask the service.
    virtual std::unique_ptr<AuthData> createAuthData(CredentialType type, const std::wstring& credential,
                                                     HalmoraErrorCode& error) = 0;
    /// Signs in; after a failure the earlier credential stays. A request under way keeps the one it has.
    virtual HalmoraErrorCode setAuthData(const AuthData& authData) = 0;

    virtual Uri getRootUri() = 0;
    /// The answer may be some minutes old.
    virtual HalmoraErrorCode getAccountInfo(LLFSUsageStat& usage) = 0;
    /// With `reset`, closes the counting period and starts a new one.
    virtual LLFSPerfStat getPerfStats(bool reset) = 0;
};

} // namespace LowLevel
} // namespace Halmora
