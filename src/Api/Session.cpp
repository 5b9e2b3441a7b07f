#include "Api/Session.h"

#include "Facade/RoamingProfileTransactions.h"
#include "LowLevel/Service/KelvaraLowLevelFileSystem.h"
#include "LowLevel/Service/KelvaraLowLevelProvider.h"
#include "LowLevel/Service/KelvaraRegistrationService.h"
#include "LowLevel/Service/KelvaraRoamingProfileProvider.h"
#include "LowLevel/Simulation/LocalServices.h"
#include "LowLevel/Simulation/MemoryCloud.h"
#include "LowLevel/VersionSentinel.h"
#include "Sync/LocalProfile.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"
#include "Util/Threads/PriorityThreadPool.h"

namespace Halmora::API {
namespace {

using namespace LowLevel;
using namespace LowLevel::Impl;

constexpr wchar_t retiredCloudType[] = L"google";
constexpr wchar_t simulatedRegServerType[] = L"local";

std::map<std::wstring, Uri> initCloudRootUris()
{
    std::map<std::wstring, Uri> roots;
    for (const std::wstring cloudType : {retiredCloudType, productUriScheme, memorySchemeName})
        roots[cloudType] = Uri(cloudType + L"://");
    return roots;
}

const std::map<std::wstring, Uri> cloudRootUris = initCloudRootUris();

} // namespace

std::optional<Uri> cloudRootUri(const std::wstring& cloudType)
{
    const auto root = cloudRootUris.find(cloudType);
    return root == cloudRootUris.end() ? std::nullopt : std::optional(root->second);
}

void Session::createCommonServices(const std::wstring& profileDir)
{
    threadPool = std::make_shared<Util::PriorityThreadPool>();
    versionSentinel = std::make_shared<VersionSentinel>(profileDir);
    versionSentinel->loadOrCreate();
    versionStatusProvider = std::make_shared<KelvaraLowLevelProvider>(versionSentinel);
}

void Session::createAccountServices()
{
    if (regServerType == productUriScheme) {
        registrationService = std::make_shared<KelvaraRegistrationService>(versionSentinel);
        roamingProfileProvider = std::make_shared<KelvaraRoamingProfileProvider>(versionSentinel);
    } else if (regServerType == simulatedRegServerType) {
        registrationService = std::make_shared<LocalRegistrationService>(LocalDb::instance());
        roamingProfileProvider = std::make_shared<LocalRoamingProfileProvider>(LocalDb::instance());
    } else {
        throw HALMORA_ERROR(HEC_UnknownRegserverType);
    }

    if (cloudType == productUriScheme)
        cloudFileSystem = std::make_shared<KelvaraLowLevelFileSystem>(versionSentinel);
    else if (cloudType == memorySchemeName)
        cloudFileSystem = std::make_shared<MemoryCloud>(MemoryBlob::instance());
    else if (cloudType == retiredCloudType)
        throw HALMORA_ERROR(HEC_GoogleCloudNotSupported);
    else
        throw HALMORA_ERROR(HEC_UnknownCloudType);
}

void Session::stopSyncing() const
{
    const Util::ScopeGuard stopPool([&] {
        if (threadPool && threadPool->joinAndExit())
            HALMORA_LOG(Warning, HALMORA_ERROR(HEC_ThreadPoolThreadsWereInterrupted));
    });
    if (localProfile)
        localProfile->stopAll();
}

const Facade::ProfileOwner& Session::profileOwner() const
{
    return rpTransactions->profileOwner;
}

void Session::createMessageService() const
{
    const SecByteBlock certificate = profileOwner().readLock()->getCertificatePemChain();
    const SecByteBlock privateKey = profileOwner().readLock()->getPrivateSignKeyPem();
    registrationService->createMessageService(certificate, privateKey);
}

std::shared_ptr<IMessageService> Session::getMessageService() const
{
    auto service = registrationService->getMessageService();
    if (!service)
        throw HALMORA_ERROR(HEC_NotPermittedOperation);
    return service;
}

} // namespace Halmora::API
