#pragma once

#include "LowLevel/Simulation/MemoryCloud.h"

#include <functional>
#include <list>
#include <mutex>

namespace Halmora::Testing {

/// What an upload without an ETag does to an object that exists. A service may choose either.
enum class EmptyEtag {
    CreateOnly,
    NoCondition
};

enum class Call {
    Upload,
    Download,
    Delete,
    Changes,
    AccountInfo,
    NewUri
};

struct Fault {
    enum Stage {
        /// The store never hears of the request.
        Refused,
        /// A transfer breaks off halfway.
        Cut,
        /// The request takes effect, and the answer is lost.
        ReplyLost
    };

    HalmoraErrorCode code = HEC_LowLevelNetworkConnectionError;
    Stage stage = Refused;
};

/// One machine's connection to an in-memory cloud. It answers as the service does, where the ETag and the
/// errors of a download come only with the first bytes, and it fails on demand.
class TestStore final : public LowLevel::ILowLevelFileSystem {
public:
    using Binder = std::unique_ptr<LowLevel::ILowLevelFileInfoBinder>;
    using Script = std::function<std::optional<Fault>(Call)>;

    TestStore(std::shared_ptr<LowLevel::MemoryBlob> blob, std::wstring user, EmptyEtag emptyEtag);

    /// Each of these two acts once, after `skip` calls of that kind have passed.
    void failNext(Call call, Fault fault = {}, int skip = 0);
    void beforeNext(Call call, std::function<void()> action, int skip = 0);
    /// The calls since this was last asked.
    std::vector<Call> takeCalls();

    /// Asked at every call, on the calling thread.
    Script script;
    /// Refuses every call, also the one whose script sets it.
    bool offline = false;
    LowLevel::LLFSUsageStat usage{.maxBytes = 1LL << 40};

    std::optional<Uri> newChildUri(const Uri& parent, HalmoraErrorCode& error) override;
    std::unique_ptr<BufferedTransformation> createSink(Binder binder) override;
    std::unique_ptr<CryptoPP::Source> createSource(Binder binder) override;
    void deleteFile(Binder binder) override;
    HalmoraErrorCode getChanges(const Uri& container, std::wstring& stamp,
                                std::vector<LowLevel::ChangeHint>& changes) override;
    HalmoraErrorCode getAccountInfo(LowLevel::LLFSUsageStat& result) override;

    std::optional<Uri> createShareContainer(const Uri& root, HalmoraErrorCode& error) override
    {
        return cloud.createShareContainer(root, error);
    }
    HalmoraErrorCode setShareContainerPermission(const Uri& container,
                                                 const std::vector<FilePermissionPair>& wanted) override
    {
        return cloud.setShareContainerPermission(container, wanted);
    }
    HalmoraErrorCode deleteShareContainer(const Uri& container) override
    {
        return cloud.deleteShareContainer(container);
    }
    std::map<CredentialType, std::wstring> getAuthTypes() override { return cloud.getAuthTypes(); }
    std::unique_ptr<AuthData> createAuthData(CredentialType type, const std::wstring& credential,
                                             HalmoraErrorCode& error) override
    {
        return cloud.createAuthData(type, credential, error);
    }
    HalmoraErrorCode setAuthData(const AuthData& authData) override { return cloud.setAuthData(authData); }
    Uri getRootUri() override { return cloud.getRootUri(); }
    LowLevel::LLFSPerfStat getPerfStats(bool reset) override { return cloud.getPerfStats(reset); }

private:
    struct Plan {
        Call call;
        int skip;
        Script step;
    };

    std::optional<Fault> begin(Call call);
    std::optional<Fault> begin(Call call, const LowLevel::ILowLevelFileInfoBinder& binder);
    std::wstring conditionOf(const LowLevel::ILowLevelFileInfoBinder& binder) const;

    const std::shared_ptr<LowLevel::MemoryBlob> blob;
    const std::wstring user;
    const EmptyEtag emptyEtag;
    LowLevel::MemoryCloud cloud;

    std::mutex mutex;
    std::list<Plan> plans;
    std::vector<Call> calls;
};

} // namespace Halmora::Testing
