#pragma once

#include "Facade/MessageHandler.h"
#include "Facade/RoamingProfileTransactions.h"
#include "HighLevel/GroupInfo.h"
#include "Sync/LocalProfile.h"
#include "support/Facade/FaultyServices.h"
#include "support/LowLevel/Simulation.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {

inline const std::wstring ann = L"ann@example.com";
inline const std::wstring bob = L"bob@example.com";
inline constexpr HalmoraErrorCode offline = HEC_LowLevelNetworkConnectionError;

/// A computer on which a user of the simulation is logged in: real transactions, a real local profile and
/// real files, with taps on the way to the services, and no waits. A user's first machine sets his profile
/// up.
class UserMachine : Util::NotCopyable {
public:
    using Members = std::map<std::wstring, FilePermissionType>;

    UserMachine(Simulation& simulation, const std::wstring& email);

    Facade::RoamingProfileTransactions* operator->() const { return transactions.get(); }
    Facade::RoamingProfileTransactions& operator*() const { return *transactions; }
    auto read() const { return transactions->profileOwner.readLock(); }
    auto write() const { return transactions->profileOwner.writeLock(); }

    /// Forgets whatever isn't in its files, as after a crash.
    void restart();
    /// Downloads the profile and loads the groups.
    void catchUp();
    /// Uploads a change of no consequence, so that the user's other machines meet a conflict.
    void uploadSomething();

    Uri createCaskel(const std::wstring& name = L"Holiday");
    /// Only queues the invitation.
    void invite(const Uri& group, const std::wstring& email, FilePermissionType permission = FPT_Editor);
    /// Accepts the first invitation that waits, and only queues the answer.
    void accept();
    /// The whole exchange.
    void share(const Uri& group, UserMachine& invitee, FilePermissionType permission = FPT_Editor);
    void mount(const Uri& group);

    Facade::MessageTransactionError send();
    Facade::MessageHandlingError handleMessages();
    HalmoraErrorCode run(const Facade::GroupInfoTask& task);

    std::shared_ptr<HighLevel::GroupInfo> group(const Uri& uri) const { return read()->getGroupInfo(uri); }
    /// As the cloud has them now.
    Members members(const Uri& uri);
    Facade::GroupApiStatus status(const Uri& uri) const { return read()->getGroupApiStatus(uri); }
    bool isMounted(const Uri& uri) const;
    /// The profile's record as an upload would leave it, without what the machine keeps to itself, in
    /// hexadecimal.
    std::string record() const;

    const SimulatedUser& user;
    const TempDir directory;
    const std::shared_ptr<FaultyProfileProvider> profiles;
    FaultyMessageService messages;
    SettableCanSyncProvider canSync;
    /// What the transactions would have slept.
    std::vector<std::chrono::milliseconds> pauses;
    /// Takes effect with the next `restart`.
    Facade::TransactionTiming timing;

private:
    std::wstring profilePath() const { return directory.wide() + L"profile.roaming"; }
    void setUpProfile(const Simulation& simulation, const std::wstring& etag);
    void logIn(std::unique_ptr<Facade::RoamingProfile> profile);

    std::unique_ptr<Facade::RoamingProfileTransactions> transactions;
};

/// The codes of an error's children, each followed by those of its own.
std::vector<HalmoraErrorCode> causesOf(const HalmoraError& error);

} // namespace Halmora::Testing
