#pragma once

#include "Api/Call.h"
#include "Api/Results.h"
#include "Api/Session.h"
#include "Facade/MessageHandler.h"
#include "HighLevel/HalmoraUser.h"
#include "ICA/Keys/KeyInterfaces.h"
#include "ICA/Keys/KeyType.h"
#include "LowLevel/Statistics.h"
#include "Util/NotificationTypes.h"
#include "Util/Threads/WriterFirstMutex.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

namespace Halmora::API {

/// The facade: one member for each exported function, which halmora.h describes. It owns the services and the
/// logged-in user. Any thread may call any member.
///
/// No member throws. Each runs in the frame, which logs the call, takes the facade's lock and checks that the
/// call may be made; a failure is logged, posted to the service and turned into the member's failure value.
///
/// The facade's lock is taken before any other; docs/architecture.md has the whole order.
class GlobalUserObjects : Util::NotCopyable {
public:
    /// The one behind the exports. It is never destroyed, since other threads may call while the process
    /// exits.
    static GlobalUserObjects& instance();

    // LifeCycle.cpp

    /// `cloudType` is "kelvara" or "memory", and `regServerType` "kelvara" or "local". The second of each is
    /// the offline simulation.
    CoreState coreInit(const std::wstring& profileDir, const std::wstring& cloudType,
                       const std::wstring& regServerType, bool verboseLog,
                       const std::wstring& registrationHost, const std::wstring& storageHost,
                       const SecByteBlock& rootCaPem, const SecByteBlock& userCaPem,
                       const SecByteBlock& serverCaPem);
    CoreState coreDispose();
    VersionStatus getVersionStatus();
    std::wstring getVersionUniqueId();

    // Frame.cpp

    void sendErrorDetails(const std::wstring& text);

    // LogIn.cpp

    UserStatus rpLoadWithMasterkey(const std::wstring& profileDir, const SecByteBlock& masterKey);
    UserStatus rpLoadWithPassword(const std::wstring& profileDir, const std::wstring& email,
                                  const std::wstring& password);

    // Registration.cpp

    HalmoraErrorCode preGenerateUserSignKey(ICA::KeyType keyType);
    UserStatus regRegisterUser(const std::wstring& profileDir, const std::wstring& email,
                               const std::wstring& password, const std::wstring& firstName,
                               const std::wstring& lastName, const std::wstring& invitationCode);
    UserStatus regVerifyResend();
    UserStatus regVerifyCode(const std::wstring& code);
    /// `lock` is false for a caller that holds the facade's lock already.
    UserStatus regVerifyCheck(const std::wstring& password, bool lock);
    UserStatus regDeleteUser(const std::wstring& email);

    // ProfileData.cpp

    SecByteBlock rpGetMasterkey();
    std::wstring rpGetUsername();
    std::wstring rpGetUserFirstname();
    std::wstring rpGetUserLastname();
    std::wstring rpGetUseremail();
    SecByteBlock rpGetAdditionaldata(const std::wstring& key);
    void rpSetAdditionaldata(const std::wstring& key, const SecByteBlock& value);
    void rpDeleteAdditionaldata(const std::wstring& key);
    void rpSave();
    void rpRefresh();

    // CloudAccount.cpp

    /// `lock` as for `regVerifyCheck`.
    UserStatus rpSetCloudCredentials(const std::wstring& cloudType, CredentialType credentialType,
                                     const std::wstring& credentials, bool lock);
    std::vector<Cloud> getCloudInfo();
    LowLevel::LLFSPerfStat getCloudPerfStats(bool reset);

    // Mounts.cpp

    void lpInit(const std::wstring& profileDir);
    SecByteBlock lpGetAdditionaldata(const std::wstring& key);
    void lpSetAdditionaldata(const std::wstring& key, const SecByteBlock& value);
    void lpDeleteAdditionaldata(const std::wstring& key);
    void lpSave();
    void mountGroup(const Uri& group, const std::wstring& localPath);
    void unmountGroup(const Uri& group);

    // Syncing.cpp

    /// True when another push is due.
    bool push(const std::wstring& localPath);
    bool pushHints(const std::wstring& localPath);
    void addPushHints(const std::vector<std::wstring>& localPaths);
    void pull(const std::wstring& localPath);

    // Groups.cpp

    void initGroups();
    /// `emptyUri` after a failure.
    Uri createGroup(const std::wstring& name, const std::wstring& cloudType);
    HalmoraErrorCode refreshGroup(const Uri& group);
    void leaveGroup(const Uri& group);
    HalmoraErrorCode deleteGroup(const Uri& group);
    /// Asked too often to be worth a record in the log or an error report.
    Group getGroup(const Uri& group);
    std::vector<Group> getGroups();
    std::vector<HighLevel::HalmoraUser> getUsers();
    std::vector<std::wstring> getFriends();

    // Sharing.cpp

    HalmoraErrorCode inviteUser(const Uri& group, const FilePermissionPair& userAndPermission,
                                const std::wstring& password);
    HalmoraErrorCode removeUser(const Uri& group, const std::wstring& user);
    HalmoraErrorCode changePermission(const Uri& group, const FilePermissionPair& userAndPermission);
    HalmoraErrorCode removePendingUser(const Uri& group, const std::wstring& user);
    std::vector<Facade::ShareRequest> getShareRequests();
    HalmoraErrorCode acceptShareRequest(const SecByteBlock& requestId, const std::wstring& password);
    void declineShareRequest(const SecByteBlock& requestId);
    HalmoraErrorCode removePendingCaskel(const SecByteBlock& requestId);
    Facade::MessageHandlingError handleMessages();

    /// The progress of `handleMessages`, for listeners inside the process.
    static boost::signals2::signal<void(Facade::MessageHandlingState, int count, int index)>
        messageHandlingSignal;

private:
    using Work = std::function<void(Session&)>;

    /// Runs the work on a copy of the session.
    void frame(const Call& call, const Work& work);

    /// The same for work with a result, which takes the place of `failureValue`.
    template <class Result, class Function>
    Result frame(const Call& call, Result failureValue, const Function& work)
    {
        frame(call, [&](Session& session) {
            try {
                failureValue = work(session);
            } catch (const Refusal& refused) {
                if constexpr (std::is_same_v<Result, HalmoraErrorCode>)
                    failureValue = refused.reason.code;
                throw;
            }
        });
        return failureValue;
    }

    /// The frame without its log record and its handling of failures. A refusal is logged.
    void runIfAllowed(const Call& call, const Work& work);
    std::optional<Session> admit(const Call& call);
    void reportCurrentFailure(const Call& call);

    /// Runs the leave or the deletion of a Caskel, which no mount and no other end of it may meet. Refuses
    /// one that the profile doesn't list, or that another call is ending.
    HalmoraErrorCode endCaskel(const Session& session, const Uri& group,
                               const std::function<HalmoraErrorCode()>& end);

    // The caller of these holds the facade's lock exclusively.
    void publish(const Session& session);
    void logOut(Session& session);
    void installUser(Session& session, std::shared_ptr<Facade::RoamingProfileTransactions> transactions);
    UserStatus logInWithPassword(Session& session, const std::wstring& profileDir, const std::wstring& email,
                                 const std::wstring& password);
    /// Nothing when the profile holds no credential for the session's cloud.
    static std::optional<UserStatus> signInWithStoredCredential(const Session& session);
    /// Stops the session, waits until no worker and no call uses it, and releases it.
    void endSession();

    /// Refuses one that doesn't end in a separator: the names of the core's files are appended to it.
    static void checkProfileDirectory(const std::wstring& profileDir);
    /// Makes the directory, and refuses it while another process holds it.
    static std::shared_ptr<Util::DirectoryLock> holdProfileDirectory(const std::wstring& profileDir);
    /// Sets the state to `to` when it is `from`. Returns what it was.
    CoreState changeState(CoreState from, CoreState to);

    // Exit.cpp

    /// Has `shutDown` run at exit, before whatever has been built until now is destroyed. Only the first call
    /// registers it.
    static void shutDownAtExit();
    static void keepLibraryLoaded();
    void shutDown();

    /// An exclusive call gets in once the calls that were running when it came have ended.
    Util::WriterFirstMutex facadeMutex;
    /// Guarded by `facadeMutex`.
    std::unique_ptr<ICA::IPrivSignKey> preGeneratedSignKey;
    /// What the host was told of the mounts that the last log-out stopped, until the next local profile says
    /// what became of them. Guarded by `facadeMutex`.
    std::map<Uri, CaskelLocalState> statesAtLogOut;
    /// Makes the checks of a mount and the mount itself one step, and guards `endingCaskels`.
    std::mutex mountMutex;
    /// The Caskels that a leave or a deletion is taking off this machine, which take no mount meanwhile.
    std::set<Uri> endingCaskels;
    /// Allows everything until the process exits.
    SettableCanSyncProvider facadeCanSyncProvider;

    /// Guards the rest, and is never held during other work.
    std::mutex coreStateMutex;
    CoreState coreState = CoreState::Off;
    bool exiting = false;
    Session current;
    /// The running calls that use a copy of a session.
    int sessionUsers = 0;
    std::condition_variable sessionUnused;
};

} // namespace Halmora::API
