#pragma once

#include "LowLevel/ILowLevelFileSystem.h"
#include "LowLevel/Service/StorageClient.h"

namespace Halmora::LowLevel::Impl {

struct AccountInfo;

/// The store on the service's storage host. Before `setAuthData` has succeeded, and for a Uri that isn't this
/// store's, an operation fails with `HEC_LowLevelUnknownError` and sends nothing.
class KelvaraLowLevelFileSystem : public StorageClient, public ILowLevelFileSystem {
public:
    explicit KelvaraLowLevelFileSystem(std::shared_ptr<VersionSentinel> sentinel);

    std::optional<Uri> newChildUri(const Uri& parent, HalmoraErrorCode& error) override;
    std::unique_ptr<BufferedTransformation> createSink(Binder binder) override;
    std::unique_ptr<CryptoPP::Source> createSource(Binder binder) override;
    void deleteFile(Binder binder) override;

    /// What a sink and a source do, from memory and with retries.
    void uploadFile(Binder binder, const SecByteBlock& bytes);
    void downloadFile(Binder binder, SecByteBlock& bytes);

    std::optional<Uri> createShareContainer(const Uri& root, HalmoraErrorCode& error) override;
    HalmoraErrorCode deleteShareContainer(const Uri& container) override;
    HalmoraErrorCode getChanges(const Uri& container, std::wstring& changeStamp,
                                std::vector<ChangeHint>& changes) override;

    /// Sets only what differs, goes on after a failure and returns the first.
    HalmoraErrorCode setShareContainerPermission(const Uri& container,
                                                 const std::vector<FilePermissionPair>& wanted) override;
    HalmoraErrorCode setShareContainerPermission(const Uri& container, const FilePermissionPair& member);
    /// Appends the container's members.
    HalmoraErrorCode getPermissions(const Uri& container, std::vector<FilePermissionPair>& members);

    std::map<CredentialType, std::wstring> getAuthTypes() override;
    std::unique_ptr<AuthData> createAuthData(CredentialType type, const std::wstring& credential,
                                             HalmoraErrorCode& error) override;
    HalmoraErrorCode setAuthData(const AuthData& authData) override;
    Uri getRootUri() override;
    HalmoraErrorCode getAccountInfo(LLFSUsageStat& usage) override;
    LLFSPerfStat getPerfStats(bool reset) override;

private:
    struct SignedIn {
        std::wstring user;
        ClientCert clientCert;
    };

    /// The object that a binder names, and its last known version, escaped for a URL.
    struct Target {
        std::string uploadUrl() const;
        std::string downloadUrl() const;
        std::string deleteUrl() const;
        /// Only then can the service answer that nothing has changed.
        bool namesVersion() const { return !etag.empty(); }

        std::string path;
        /// Empty for a new object.
        std::string etag;
        bool isNew = false;
    };

    /// Nothing, with the error at the binder, when no request may be sent for it.
    std::optional<Target> targetOf(ILowLevelFileInfoBinder& binder) const;
    bool canReach(const Uri& container) const;
    /// Whether the name stays one segment of a path.
    static bool isPlainName(const std::wstring& name);

    /// Null until a user has signed in, and never again afterwards.
    ClientCert clientCert() const { return signedIn.readLock()->clientCert; }
    /// Counts a request, and makes its connection.
    Connection startRequest() const;
    Connection startUpload(const Target& target) const;
    Connection startDownload() const;

    LLFSUsageStat updateUsage(const AccountInfo& account);

    const Util::SharedOwner<SignedIn> signedIn;
    const Util::SharedOwner<LLFSUsageStat> usageCache;
};

} // namespace Halmora::LowLevel::Impl
