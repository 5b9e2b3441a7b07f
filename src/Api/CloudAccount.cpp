#include "Api/GlobalUserObjects.h"
#include "Api/StatusTable.h"
#include "Facade/RoamingProfileTransactions.h"
#include "LowLevel/ILowLevelFileSystem.h"
#include "Util/Logging.h"

namespace Halmora::API {
namespace {

using enum UserStatus;

std::unique_ptr<AuthData> storedCredential(const Session& session)
{
    return session.profileOwner().readLock()->getAdminDomainAuthData(*cloudRootUri(session.cloudType));
}

bool isRefused(HalmoraErrorCode error)
{
    if (error != HEC_NoError)
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_CredentialsRefused).setChild(HALMORA_ERROR_FROM(error)));
    return error != HEC_NoError;
}

/// Null, and logged, when the store can't read the credential.
std::unique_ptr<AuthData> readCredential(LowLevel::ILowLevelFileSystem& store, CredentialType type,
                                         const std::wstring& credential)
{
    HalmoraErrorCode error = HEC_NoError;
    std::unique_ptr<AuthData> authData = store.createAuthData(type, credential, error);
    if (!authData && error == HEC_NoError)
        error = HEC_LowLevelUnknownError;
    return isRefused(error) ? nullptr : std::move(authData);
}

UserStatus statusOfUpload(HalmoraErrorCode code)
{
    switch (code) {
    case HEC_NoError: return Ok;
    case HEC_RPConflict: HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPConflict)); return Error;
    case HEC_RPNetworkError:
        HALMORA_LOG(Error,
                    HALMORA_ERROR(HEC_CredentialsUploadNetworkError).setChild(HALMORA_ERROR_FROM(code)));
        return NetworkError;
    case HEC_RPUserNotExist:
    case HEC_RPDecodeError:
        HALMORA_LOG(
            Warning,
            HALMORA_ERROR(HEC_CredentialsUploadProfileError).setChild(HALMORA_ERROR(HEC_RPUserNotExist)));
        return NotExisting;
    default:
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_CredentialsUploadError).setChild(HALMORA_ERROR_FROM(code)));
        return Error;
    }
}

/// The in-memory cloud has no accounts to speak of.
bool hasCloudAccount(const Session& session)
{
    return session.rpTransactions && session.cloudType == productUriScheme;
}

Cloud describeCloud(const Session& session)
{
    Cloud cloud{.cloudType = productUriScheme};
    if (const auto credential = storedCredential(session))
        cloud.userName = credential->user;

    LowLevel::LLFSUsageStat usage;
    if (const HalmoraErrorCode code = session.cloudFileSystem->getAccountInfo(usage); code == HEC_NoError) {
        cloud.usedBytes = usage.actualBytes;
        cloud.maxBytes = usage.maxBytes;
        cloud.usedPercent = usage.usedPercent();
    } else {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_GuoGetUserStatisticsError).setChild(HALMORA_ERROR_FROM(code)));
    }

    for (const auto& [type, text] : session.cloudFileSystem->getAuthTypes())
        cloud.authMethods.push_back({type, text});
    return cloud;
}

} // namespace

std::optional<UserStatus> GlobalUserObjects::signInWithStoredCredential(const Session& session)
{
    const auto credential = storedCredential(session);
    if (!credential)
        return std::nullopt;
    return statusFor(session.cloudFileSystem->setAuthData(*credential),
                     {{HEC_NoError, Ok},
                      {HEC_CloudAuthenticationError, NoCloudCredential},
                      {HEC_LowLevelNetworkConnectionError, NetworkError}});
}

UserStatus GlobalUserObjects::rpSetCloudCredentials(const std::wstring& cloudType,
                                                    CredentialType credentialType,
                                                    const std::wstring& credentials, bool lock)
{
    return frame({lock ? ExclusiveLock : NoLock, NeedsUser}, Error, [&](const Session& session) {
        const std::optional<Uri> root = cloudRootUri(cloudType);
        if (!root)
            return NoCloudCredential;
        std::unique_ptr<AuthData> authData =
            readCredential(*session.cloudFileSystem, credentialType, credentials);
        if (!authData)
            return NoCloudCredential;
        // The store signs every request with the credential that it took last, so it takes none that the
        // profile refuses: one of another account would create and own what this user makes.
        if (!session.profileOwner().readLock()->getAdminDomainKeyRing().mayAddAuthData(*root))
            throw HALMORA_ERROR(HEC_MergeableMapImmutableObjectCannotBeReset);
        const std::unique_ptr<AuthData> earlier = storedCredential(session);
        if (isRefused(session.cloudFileSystem->setAuthData(*authData)))
            return NoCloudCredential;

        try {
            session.profileOwner().writeLock()->getAdminDomainKeyRing().addAuthData(*root,
                                                                                    std::move(authData));
        } catch (const T_DerivedHalmoraError<HEC_MergeableMapImmutableObjectCannotBeReset>&) {
            // An upload made on another thread since the look above has fixed the credential.
            if (earlier)
                session.cloudFileSystem->setAuthData(*earlier);
            throw;
        }
        return statusOfUpload(session.rpTransactions->upload());
    });
}

std::vector<Cloud> GlobalUserObjects::getCloudInfo()
{
    return frame({SharedLock, NeedsCore, AfterDisposalToo}, std::vector<Cloud>(), [](const Session& session) {
        return hasCloudAccount(session) ? std::vector{describeCloud(session)} : std::vector<Cloud>();
    });
}

LowLevel::LLFSPerfStat GlobalUserObjects::getCloudPerfStats(bool reset)
{
    LowLevel::LLFSPerfStat fresh;
    fresh.reset();
    return frame({SharedLock, NeedsCore, AfterDisposalToo}, fresh, [&](const Session& session) {
        return hasCloudAccount(session) ? session.cloudFileSystem->getPerfStats(reset) : fresh;
    });
}

} // namespace Halmora::API
