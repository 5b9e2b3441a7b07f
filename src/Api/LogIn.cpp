#include "Api/Address.h"
#include "Api/GlobalUserObjects.h"
#include "Api/StatusTable.h"
#include "Facade/RoamingProfileTransactions.h"
#include "Sync/LocalProfile.h"
#include "Util/Logging.h"
#include "Util/Notifications.h"
#include "Util/Serialization/SerializationHelper.h"

#include <filesystem>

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
bool isOwnedBy(const Facade::RoamingProfile& profile, const std::wstring& email)
{
    return StringHelper::toLowerTrimmed(profile.getEmail()) == StringHelper::toLowerTrimmed(email);
}

bool isOwnedBy(const RoamingProfileTransactions& transactions, const std::wstring& email)
{
    return isOwnedBy(*transactions.profileOwner.readLock(), email);
}

std::wstring profileFileIn(const std::wstring& profileDir)
{
    return profileDir + L"profile.roaming";
}

/// Another user's turn in the directory has set the user's copy aside, with what was never uploaded. It takes
/// its place again, and what stood there is set aside in turn. `open` gives the profile of a file, or null
/// when it isn't the user's.
template <class Open>
std::unique_ptr<RoamingProfileTransactions> bringBackSetAsideCopy(const Session& session,
                                                                  const std::wstring& profileDir, Open open)
{
    const std::wstring file = profileFileIn(profileDir);
    for (const std::wstring& copy : Util::SerializationHelper::setAsideCopies(file)) {
        std::unique_ptr<Facade::RoamingProfile> profile = open(copy);
        if (!profile)
            continue;
        Util::SerializationHelper::setAside(file);
        std::filesystem::rename(StringHelper::toUtf8(copy), StringHelper::toUtf8(file));
        auto transactions =
            std::make_unique<RoamingProfileTransactions>(std::move(profile), session.roamingProfileProvider);
        transactions->setProfileDirectory(profileDir);
        return transactions;
    }
    return nullptr;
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
    if (copy && (email.empty() || isOwnedBy(*copy, email)))
        return copy;
    return bringBackSetAsideCopy(session, profileDir, [&](const std::wstring& file) {
        auto profile = Facade::RoamingProfile::loadWithPassword(file, password, error);
        return profile && !email.empty() && isOwnedBy(*profile, email) ? std::move(profile) : nullptr;
    });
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
        if (!localCopy) {
            localCopy = bringBackSetAsideCopy(session, profileDir, [&](const std::wstring& file) {
                return Facade::RoamingProfile::loadWithMasterKey(file, masterKey, error);
            });
        }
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
        const std::wstring address = email.empty() ? email : acceptedAddress(email);
        auto directory = holdProfileDirectory(profileDir);
        logOut(session);
        session.userDirectory = std::move(directory);
        return logInWithPassword(session, profileDir, address, password);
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
        // Whatever stands there didn't open as this user's.
        Util::SerializationHelper::setAside(profileFileIn(profileDir));
        installUser(session, std::move(download));
    }
    session.rpTransactions->setProfileDirectory(profileDir);
    return regVerifyCheck(password, false);
}

} // namespace Halmora::API
