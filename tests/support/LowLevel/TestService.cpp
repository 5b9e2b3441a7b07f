/*
 * Points the client's process-wide settings at a local test server for as long as a `TestService`
 * lives: default hosts, certificate authorities and pacing. The constructor saves the hosts and
 * authorities, and the destructor puts them back. Waits the client asks for are recorded instead
 * of slept through, and tests collect them with `takeWaits`.
 */
#include "support/LowLevel/TestService.h"

#include "LowLevel/Http/Pacing.h"
#include "LowLevel/Service/KelvaraLowLevelFileSystem.h"

#include <boost/thread/interruption.hpp>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace Halmora::Testing {

namespace {

// Global because `noteWait` is installed in the global pacing and has no service to refer to.
// Client threads may call it at the same time, hence the mutex.
std::mutex waitsMutex;
std::vector<std::chrono::milliseconds> waits;

void noteWait(std::chrono::milliseconds duration)
{
    // Keeps the replaced wait a place where a thread can be interrupted. An interrupted wait
    // throws here and isn't recorded.
    boost::this_thread::interruption_point();
    const std::lock_guard lock(waitsMutex);
    waits.push_back(duration);
}

/// The client honours the proxy variables. Set before any thread can read the environment.
[[maybe_unused]] const int proxyBypassed = ::setenv("no_proxy", "*", 1);

} // namespace

TestService::TestService()
    : sentinel(std::make_shared<LowLevel::VersionSentinel>(profileDirectory.wide())),
      earlierRegistrationHost(std::exchange(LowLevel::defaultRegistrationHost, host())),
      earlierStorageHost(std::exchange(LowLevel::defaultStorageHost, host())),
      earlierAuthorities(LowLevel::serverCertificateAuthorities())
{
    // The initialiser list has already copied the authorities, so the copy lacks this one and
    // restoring it removes the test CA.
    LowLevel::serverCertificateAuthorities().append(toBytes(serverCaPem()));
    LowLevel::Impl::pacing = {.bytesPerSecond = 0, .sleep = noteWait};
    // Drops waits recorded before this service existed.
    takeWaits();
}

// Services that overlap must end in reverse order of creation, or an earlier one's hosts would be
// restored too soon.
TestService::~TestService()
{
    LowLevel::Impl::pacing = {};
    LowLevel::serverCertificateAuthorities() = earlierAuthorities;
    LowLevel::defaultStorageHost = earlierStorageHost;
    LowLevel::defaultRegistrationHost = earlierRegistrationHost;
}

std::shared_ptr<LowLevel::ILowLevelFileSystem>
TestService::storeFor(const Loopback::Credentials& credentials) const
{
    auto store = std::make_shared<LowLevel::Impl::KelvaraLowLevelFileSystem>(sentinel);
    HalmoraErrorCode error = HEC_NoError;
    // One `error` covers both steps: if no auth data is made, sign-in is skipped and the first
    // step's code is checked below.
    if (const auto authData =
            store->createAuthData(CredentialType::CertificateAndKey, credentialText(credentials), error))
        error = store->setAuthData(*authData);
    if (error != HEC_NoError)
        throw HALMORA_ERROR_FROM(error);
    return store;
}

std::vector<std::chrono::milliseconds> TestService::takeWaits()
{
    const std::lock_guard lock(waitsMutex);
    // Empties the list as it returns it, so each wait is handed out once.
    return std::exchange(waits, {});
}

std::wstring credentialText(const Loopback::Credentials& credentials)
{
    return StringHelper::toWide(credentials.certificatePem + credentials.privateKeyPem);
}

} // namespace Halmora::Testing
