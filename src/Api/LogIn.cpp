#include "Api/GlobalUserObjects.h"
#include "Api/StatusTable.h"
#include "Facade/RoamingProfileTransactions.h"
#include "Sync/LocalProfile.h"
#include "Util/Logging.h"
#include "Util/Notifications.h"

namespace Halmora::API {
namespace {

using Facade::RoamingProfileTransactions;
using enum UserStatus;

void onProfileChanged()
{
    changedItemSignal(ChangedItemType::User, L"");
}

void onGroupChanged(const Uri& group)
{
    changedItemSignal(ChangedItemType::Caskel, group.toString());
}

void connectProfileSignals(const Facade::RoamingProfile& profile)
{
    profile.profileChanged.connect(onProfileChanged);
    profile.groupRecordChanged.connect(onGroupChanged);
}

UserStatus statusOfCertificateDownload(HalmoraErrorCode code)
{
    return statusFor(code, {{HEC_NoError, Ok},
                            {HEC_RPNetworkError, NetworkError},
                            {HEC_RPUserNotExist, NotExisting},
                            {HEC_RPDecodeError, NotExisting},
                            {HEC_RPOldDecodeError, NotExisting}});
}

UserStatus statusOfPasswordDownload(HalmoraErrorCode code)
{
    return statusFor(code, {{HEC_NoError, Ok},
                            {HEC_RPNetworkError, NetworkError},
                            {HEC_RPUserNotExist, NotExisting},
                            {HEC_RPBadUsernameOrPassword, BadPassword},
                            {HEC_RPDecodeError, ProfileUnreadable},
                            {HEC_RPOldDecodeError, ProfileUnreadable}});
}

/// Two users may well have one password, so a profile that it opens may still be another's.
bool isOwnedBy(const RoamingProfileTransactions& transactions, const std::wstring& email)
{
    const std::wstring owner = transactions.profileOwner.readLock()->getEmail();
    return StringHelper::toLowerTrimmed(owner) == StringHelper::toLowerTrimmed(email);
}

/// Null when this machine has no copy for that address and password.
std::unique_ptr<RoamingProfileTransactions> openLocalCopy(const Session& session,
                                                          const std::wstring& profileDir,
                                                          const std::wstring& email,
                                                          const std::wstring& password)
{
    HalmoraErrorCode error = HEC_NoError;
    auto copy = RoamingProfileTransactions::loadLocalWithPassword(profileDir, password, error,
                                                                  session.roamingProfileProvider);
    return !copy || email.empty() || isOwnedBy(*copy, email) ? std::move(copy) : nullptr;
}

/// The service answered with another address's profile: signing in with its keys would act as that user.
UserStatus refuseForeignDownload(const RoamingProfileTransactions& download, const std::wstring& email)
{
    HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPUnkownError)
                           .addParameter("Description", "The downloaded profile belongs to another address")
                           .addParameter("Email", email)
                           .addParameter("Owner", download.profileOwner.readLock()->getEmail()));
    return Error;
}

UserStatus bringUpToDate(RoamingProfileTransactions& transactions, const std::wstring& password)
{
    const bool hasCertificate = transactions.profileOwner.readLock()->hasCertificate();
    return hasCertificate ? statusOfCertificateDownload(transactions.downloadAndMerge())
                          : statusOfPasswordDownload(transactions.downloadWithCredentials(password));
}

} // namespace

void GlobalUserObjects::logOut(Session& session)
{
    if (session.localProfile) {
        session.localProfile->stopAll();
        statesAtLogOut = session.localProfile->getMountStates();
    }
    session.localProfile = nullptr;
    session.rpTransactions = nullptr;
    session.userDirectory = nullptr;
    session.localProfileDirectory = nullptr;
    session.createAccountServices();
    publish(session);
}

void GlobalUserObjects::installUser(Session& session,
                                    std::shared_ptr<RoamingProfileTransactions> transactions)
{
    session.rpTransactions = std::move(transactions);
    connectProfileSignals(*session.profileOwner().readLock());
    publish(session);
}

UserStatus GlobalUserObjects::rpLoadWithMasterkey(const std::wstring& profileDir,
                                                  const SecByteBlock& masterKey)
{
    return frame({ExclusiveLock, NeedsCore}, Error, [&](Session& session) {
        checkProfileDirectory(profileDir);
        auto directory = holdProfileDirectory(profileDir);
        logOut(session);
        session.userDirectory = std::move(directory);
        HalmoraErrorCode error = HEC_NoError;
        auto localCopy = RoamingProfileTransactions::loadLocalWithMasterKey(profileDir, masterKey, error,
                                                                            session.roamingProfileProvider);
        if (!localCopy)
            return BadMasterKey;
        installUser(session, std::move(localCopy));

        if (const UserStatus status = statusOfCertificateDownload(session.rpTransactions->downloadAndMerge());
            status != Ok)
            return status;
        session.rpTransactions->saveLocal();
        return signInWithStoredCredential(session).value_or(NoCloudCredential);
    });
}

UserStatus GlobalUserObjects::rpLoadWithPassword(const std::wstring& profileDir, const std::wstring& email,
                                                 const std::wstring& password)
{
    return frame({ExclusiveLock, NeedsCore}, Error, [&](Session& session) {
        checkProfileDirectory(profileDir);
        auto directory = holdProfileDirectory(profileDir);
        logOut(session);
        session.userDirectory = std::move(directory);
        return logInWithPassword(session, profileDir, email, password);
    });
}

UserStatus GlobalUserObjects::logInWithPassword(Session& session, const std::wstring& profileDir,
                                                const std::wstring& email, const std::wstring& password)
{
    // The local copy comes first, since it may hold changes that were never uploaded.
    if (auto localCopy = openLocalCopy(session, profileDir, email, password)) {
        installUser(session, std::move(localCopy));
        if (const UserStatus status = bringUpToDate(*session.rpTransactions, password); status != Ok)
            return status;
    } else {
        HalmoraErrorCode error = HEC_NoError;
        auto download = RoamingProfileTransactions::createFromDownload(profileDir, email, password, error,
                                                                       session.roamingProfileProvider);
        if (!download)
            return statusOfPasswordDownload(error);
        if (!isOwnedBy(*download, email))
            return refuseForeignDownload(*download, email);
        installUser(session, std::move(download));
    }
    session.rpTransactions->setProfileDirectory(profileDir);
    return regVerifyCheck(password, false);
}

} // namespace Halmora::API
