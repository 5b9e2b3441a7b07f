#pragma once

#include "Util/Uri.h"

#include <memory>
#include <optional>
#include <string>

namespace Halmora {
namespace Util {
class DirectoryLock;
class IThreadPool;
} // namespace Util
namespace LowLevel {
class ILowLevelFileSystem;
class IMessageService;
class IRegistrationService;
class IRoamingProfileProvider;
class IVersionStatusProvider;
class VersionSentinel;
} // namespace LowLevel
namespace Facade {
class LocalProfile;
class ProfileOwner;
class RoamingProfileTransactions;
} // namespace Facade
} // namespace Halmora

namespace Halmora::API {

/// The objects that the facade works with. Each call gets a copy of its own, so nothing that it uses goes
/// away when another thread initialises the core or logs in.
struct Session {
    /// Makes the pool, the sentinel and the provider of the calls that need no account.
    void createCommonServices(const std::wstring& profileDir);
    /// Makes the clients that act for an account. They keep its credentials and its usage, so every user gets
    /// new ones. Throws for an unknown `regServerType` or `cloudType`.
    void createAccountServices();

    /// Stops every mount and the pool, for good, without waiting.
    void stopSyncing() const;

    const Facade::ProfileOwner& profileOwner() const;
    /// Lets the message service sign in with the user's certificate as it is now.
    void createMessageService() const;
    /// Throws `HEC_NotPermittedOperation` before that.
    std::shared_ptr<LowLevel::IMessageService> getMessageService() const;

    std::wstring cloudType;
    std::wstring regServerType;

    std::shared_ptr<Util::IThreadPool> threadPool;
    std::shared_ptr<LowLevel::VersionSentinel> versionSentinel;
    std::shared_ptr<LowLevel::IVersionStatusProvider> versionStatusProvider;

    std::shared_ptr<LowLevel::IRegistrationService> registrationService;
    std::shared_ptr<LowLevel::IRoamingProfileProvider> roamingProfileProvider;
    std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem;

    // Keep other processes out of the directories whose files the session writes: that of the core, that of
    // the roaming profile and that of the local profile, which are one directory unless the host says
    // otherwise.
    std::shared_ptr<Util::DirectoryLock> coreDirectory;
    std::shared_ptr<Util::DirectoryLock> userDirectory;
    std::shared_ptr<Util::DirectoryLock> localProfileDirectory;

    /// Null while nobody is logged in.
    std::shared_ptr<Facade::RoamingProfileTransactions> rpTransactions;
    /// The one that the roaming profile holds. It is here too so that stopping needs no lock of that profile.
    std::shared_ptr<Facade::LocalProfile> localProfile;
};

/// Nothing for a type of cloud that never was.
std::optional<Uri> cloudRootUri(const std::wstring& cloudType);

} // namespace Halmora::API
