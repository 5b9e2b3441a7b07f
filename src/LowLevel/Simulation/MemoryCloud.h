#pragma once

#include "LowLevel/ILowLevelFileSystem.h"
#include "LowLevel/Simulation/MemoryBlob.h"

namespace Halmora {

/// The scheme of the in-memory cloud's Uris, and its name as a cloud type.
inline constexpr wchar_t memorySchemeName[] = L"memory";

namespace LowLevel {

/// One user's view of a `MemoryBlob`: a store without a network, for the offline simulation. It believes
/// whoever `setAuthData` names, always delivers a download, keeps a deleted container, and has made-up
/// statistics.
///
/// A Uri of another store is a mistake of the caller's, and throws the text "uri not good".
class MemoryCloud : public ILowLevelFileSystem {
public:
    explicit MemoryCloud(std::shared_ptr<MemoryBlob> blob) : blob(std::move(blob)) {}

    std::optional<Uri> newChildUri(const Uri& parent, HalmoraErrorCode& error) override;
    std::unique_ptr<BufferedTransformation>
    createSink(std::unique_ptr<ILowLevelFileInfoBinder> binder) override;
    std::unique_ptr<CryptoPP::Source> createSource(std::unique_ptr<ILowLevelFileInfoBinder> binder) override;
    void deleteFile(std::unique_ptr<ILowLevelFileInfoBinder> binder) override;

    std::optional<Uri> createShareContainer(const Uri& root, HalmoraErrorCode& error) override;
    HalmoraErrorCode setShareContainerPermission(const Uri& container,
                                                 const std::vector<FilePermissionPair>& wanted) override;
    HalmoraErrorCode deleteShareContainer(const Uri& container) override;
    HalmoraErrorCode getChanges(const Uri& container, std::wstring& changeStamp,
                                std::vector<ChangeHint>& changes) override;

    /// Always throws `std::runtime_error`.
    std::map<CredentialType, std::wstring> getAuthTypes() override;
    /// Throws an empty text for any type but `UserAndSecret`.
    std::unique_ptr<AuthData> createAuthData(CredentialType type, const std::wstring& credential,
                                             HalmoraErrorCode& error) override;
    HalmoraErrorCode setAuthData(const AuthData& authData) override;

    Uri getRootUri() override;
    HalmoraErrorCode getAccountInfo(LLFSUsageStat& usage) override;
    LLFSPerfStat getPerfStats(bool reset) override;

private:
    std::wstring user() const;

    const std::shared_ptr<MemoryBlob> blob;
    mutable std::mutex userMutex;
    std::wstring signedInUser;
};

} // namespace LowLevel
} // namespace Halmora
