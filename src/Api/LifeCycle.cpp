#include "Api/GlobalUserObjects.h"
#include "ICA/CertificateSet.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/VersionSentinel.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"
#include "Util/Serialization/OwnDirectory.h"
#include "Util/Threads/IThreadPool.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace Halmora::API {
namespace {

void setHost(std::string& setting, const std::wstring& host)
{
    if (!host.empty())
        setting = StringHelper::toUtf8(host);
}

/// Adds nothing that is trusted already.
void trust(const SecByteBlock& rootCaPem, const SecByteBlock& userCaPem, const SecByteBlock& serverCaPem)
{
    if (!serverCaPem.empty())
        LowLevel::serverCertificateAuthorities().append(serverCaPem);

    // Built now in any case, so that both sets outlive the work that goes on at exit.
    ICA::CertStore& authorities = ICA::CertStore::instance();
    if (!rootCaPem.empty()) {
        ICA::Certificate root;
        root.fromPem(rootCaPem, nullptr, /*skipTrustCheck=*/true);
        ICA::TrustedCAs::instance().add(root);
    }
    if (!userCaPem.empty())
        authorities.addPem(userCaPem);
}

/// Without its logs' folder the core has nowhere else to write why it didn't start, and the host no other
/// way to learn it.
void startLogging(const std::wstring& profileDir, bool verboseLog)
{
    try {
        Util::initLogging(profileDir, verboseLog);
    } catch (const std::filesystem::filesystem_error& refused) {
        const std::string reason =
            std::string("KelvaraCore: kel_core_init failed, since it can't keep its logs in a folder of this "
                        "user's own: ") +
            refused.what() + '\n';
        std::fputs(reason.c_str(), stderr);
        throw;
    }
}

} // namespace

void GlobalUserObjects::checkProfileDirectory(const std::wstring& profileDir)
{
    if (!profileDir.ends_with(L'/'))
        throw Refusal{HALMORA_ERROR(HEC_NotPermittedOperation).addParameter("ProfileDirectory", profileDir)};
}

std::shared_ptr<Util::DirectoryLock> GlobalUserObjects::holdProfileDirectory(const std::wstring& profileDir)
{
    // It holds keys in the clear, as `Logs` does.
    Util::makeOwnDirectory(StringHelper::toUtf8(profileDir));
    auto lock = Util::DirectoryLock::hold(profileDir);
    if (!lock) {
        throw Refusal{HALMORA_ERROR(HEC_NotPermittedOperation)
                          .addParameter("ProfileDirectory", profileDir)
                          .addParameter("Description", "Another process uses the profile directory")};
    }
    return lock;
}

CoreState GlobalUserObjects::changeState(CoreState from, CoreState to)
{
    const std::lock_guard lock(coreStateMutex);
    return coreState == from ? std::exchange(coreState, to) : coreState;
}

CoreState GlobalUserObjects::coreInit(const std::wstring& profileDir, const std::wstring& cloudType,
                                      const std::wstring& regServerType, bool verboseLog,
                                      const std::wstring& registrationHost, const std::wstring& storageHost,
                                      const SecByteBlock& rootCaPem, const SecByteBlock& userCaPem,
                                      const SecByteBlock& serverCaPem)
{
    // From a callback it is refused, and it has changed nothing that would have to be loaded again.
    const CoreState failureValue = CallbackScope::isOpen() ? CoreState::Initialising : CoreState::InitFailed;
    bool isStarted = false;
    // The lock is taken after the check of the state, so that a needless call doesn't wait.
    const CoreState state = frame({NoLock, NeedsNothing}, failureValue, [&](Session& session) {
        checkProfileDirectory(profileDir);
        const CoreState found = changeState(CoreState::Off, CoreState::Initialising);
        if (found != CoreState::Off)
            return found == CoreState::Initialised ? CoreState::AlreadyInitialised : found;
        isStarted = true;

        const std::lock_guard lock(facadeMutex);
        endSession();
        // Held by the session only once it runs: after a failure the library may be unloaded, and would
        // leave the lock open behind it.
        std::shared_ptr<Util::DirectoryLock> directory;
        try {
            directory = holdProfileDirectory(profileDir);
        } catch (const Refusal&) {
            // Not lasting, since the other process may end, and logged, since the host has no other way to
            // learn it.
            changeState(CoreState::Initialising, CoreState::Off);
            startLogging(profileDir, verboseLog);
            keepLibraryLoaded();
            throw;
        }

        setHost(LowLevel::defaultRegistrationHost, registrationHost);
        setHost(LowLevel::defaultStorageHost, storageHost);
        trust(rootCaPem, userCaPem, serverCaPem);

        session.cloudType = cloudType;
        session.regServerType = regServerType;
        session.createCommonServices(profileDir);
        // From here on a failure can be reported.
        publish(session);
        session.createAccountServices();
        startLogging(profileDir, verboseLog);
        session.coreDirectory = std::move(directory);
        publish(session);

        keepLibraryLoaded();
        changeState(CoreState::Initialising, CoreState::Initialised);
        return CoreState::Initialised;
    });
    // A failure lasts until the library is unloaded, and what it had built goes then. After the frame, so
    // that the libraries that its report used first have registered their handlers before.
    if (isStarted)
        shutDownAtExit();
    return state;
}

CoreState GlobalUserObjects::coreDispose()
{
    return frame({NoLock, NeedsNothing, FromCallbacksToo}, CoreState::Disposed, [&](Session& session) {
        const CoreState found = changeState(CoreState::Initialised, CoreState::Disposing);
        if (found != CoreState::Initialised)
            return found == CoreState::Off ? CoreState::NotInitialised : found;

        const Util::ScopeGuard finish([&] { changeState(CoreState::Disposing, CoreState::Off); });
        {
            const std::lock_guard lock(coreStateMutex);
            session = current;
        }
        session.stopSyncing();
        return CoreState::Disposed;
    });
}

void GlobalUserObjects::endSession()
{
    std::unique_lock lock(coreStateMutex);
    const Session ended = std::exchange(current, {});
    lock.unlock();

    ended.stopSyncing();
    if (ended.threadPool)
        ended.threadPool->stopAndWait();

    lock.lock();
    sessionUnused.wait(lock, [&] { return sessionUsers == 0; });
    lock.unlock();
}

VersionStatus GlobalUserObjects::getVersionStatus()
{
    return frame({NoLock, NeedsCore, AfterDisposalToo}, VS_Unknown, [](const Session& session) {
        return session.versionSentinel->checkVersion(session.versionStatusProvider);
    });
}

std::wstring GlobalUserObjects::getVersionUniqueId()
{
    return frame({NoLock, NeedsCore, FromCallbacksToo}, std::wstring(),
                 [](const Session& session) { return session.versionSentinel->getVersionId(); });
}

} // namespace Halmora::API
