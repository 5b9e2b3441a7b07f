#pragma once

#include "LoopbackService/LoopbackService.h"
#include "LowLevel/ILowLevelFileSystem.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/VersionSentinel.h"
#include "support/Util/TestSupport.h"

#include <chrono>

namespace Halmora::Testing {

/// A loopback service that the clients in this process talk to for as long as it lives: both hosts lead to
/// it, its authority is trusted, transfers aren't capped, and a back-off is noted in place of being sat out.
/// Only one may exist at a time.
class TestService : public Loopback::LoopbackService, Util::NotCopyable {
public:
    TestService();
    ~TestService();

    /// A store that is signed in with these credentials.
    std::shared_ptr<LowLevel::ILowLevelFileSystem> storeFor(const Loopback::Credentials& credentials) const;

    /// The back-offs since the last call.
    static std::vector<std::chrono::milliseconds> takeWaits();

    const TempDir profileDirectory;
    const std::shared_ptr<LowLevel::VersionSentinel> sentinel;

private:
    const std::string earlierRegistrationHost;
    const std::string earlierStorageHost;
    const LowLevel::ServerCertificateAuthorities earlierAuthorities;
};

/// The text that `createAuthData` takes.
std::wstring credentialText(const Loopback::Credentials& credentials);

} // namespace Halmora::Testing
