#pragma once

#include "Facade/ProfileOwner.h"
#include "HighLevel/Serializable.h"
#include "LowLevel/IMessageService.h"
#include "LowLevel/IRoamingProfileProvider.h"
#include "Util/Threads/DelayedFunction.h"

#include <chrono>
#include <functional>
#include <mutex>

namespace Halmora::Facade {

using MessageTransactionError = T_DerivedHalmoraError<HEC_MessageTransactionError>;

/// The waits of the transactions. Only tests change them.
struct TransactionTiming {
    /// Lets a burst of changes share one upload.
    std::chrono::milliseconds uploadDelay{100};
    std::chrono::milliseconds uploadTimeout{60'000};
    /// Sleeps between two attempts to download a group.
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds delay) {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(delay.count()));
    };
};

/// What the factories use.
inline TransactionTiming defaultTransactionTiming;

/// Owns the logged-in user's live roaming profile, moves it between memory, the file "profile.roaming" and
/// the service, and runs the operations that change it together with something in the cloud.
///
/// Any thread may call it, with no lock of the profile held, and the work runs on that thread. Listeners may
/// read the profile but must not start a transaction. No call may be under way when it is destroyed.
///
/// Failures of the service are results. Lock time-outs and missing keys are thrown.
class RoamingProfileTransactions : Util::NotCopyable {
public:
    using Provider = std::shared_ptr<LowLevel::IRoamingProfileProvider>;
    using GroupInfoPtr = std::shared_ptr<HighLevel::GroupInfo>;

    RoamingProfileTransactions(std::unique_ptr<RoamingProfile> profile, Provider provider,
                               TransactionTiming timing = defaultTransactionTiming);

    // A profile directory ends in a separator. The factories write no file; those with an `error` give null
    // unless it is `HEC_NoError`.

    static std::unique_ptr<RoamingProfileTransactions>
    createFromRegistration(std::unique_ptr<ICA::IPrivSignKey> signKey, const std::wstring& profileDir,
                           const std::wstring& password, const std::wstring& email,
                           const std::wstring& userName, Provider provider);
    static std::unique_ptr<RoamingProfileTransactions> loadLocalWithMasterKey(const std::wstring& profileDir,
                                                                              const SecByteBlock& masterKey,
                                                                              HalmoraErrorCode& error,
                                                                              Provider provider);
    static std::unique_ptr<RoamingProfileTransactions> loadLocalWithPassword(const std::wstring& profileDir,
                                                                             const std::wstring& password,
                                                                             HalmoraErrorCode& error,
                                                                             Provider provider);
    static std::unique_ptr<RoamingProfileTransactions>
    createFromDownload(const std::wstring& profileDir, const std::wstring& email,
                       const std::wstring& password, HalmoraErrorCode& error, Provider provider);

    // The file. `HEC_SerFileAccessError` means that it is as it was before.

    static HalmoraErrorCode saveToFile(const RoamingProfile& profile, const std::wstring& path);
    HalmoraErrorCode saveLocal();
    /// Saves there, from now on.
    HalmoraErrorCode setProfileDirectory(const std::wstring& profileDir);

    // The service's copy. Failures are `HEC_RPNetworkError`, `HEC_RPUserNotExist`, `HEC_RPUnkownError`, or
    // why a downloaded copy couldn't be read. The live profile keeps its changes for the next upload.

    /// Merges first when another machine was faster; `HEC_RPConflict` when that happens three times. The file
    /// is saved before and after, and a failure of that is only logged.
    HalmoraErrorCode upload();
    /// A failure is appended as `HEC_RPUploadError`.
    void uploadRpIfNeeded(CompositeError& failures);
    /// The downloads don't save.
    HalmoraErrorCode downloadAndMerge();
    /// For a profile that has no certificate yet. May also give `HEC_RPBadUsernameOrPassword`.
    HalmoraErrorCode downloadWithCredentials(const std::wstring& password);

    /// Makes a key of each type that the user lacks, which may take seconds. Uploads nothing.
    void ensureAgreementCredentials();
    ICA::AgreementCredentials createAgreementCredentials(ICA::KeyType keyType) const;

    // Caskels. Those that need the local profile throw `HEC_NotPermittedOperation` while there is none.

    /// `parent` is the cloud's root. Null after a failure, which is logged. A failed upload of the profile is
    /// none.
    GroupInfoPtr createCaskel(const std::wstring& name, const Uri& parent, const ICanSyncProvider& canSync);
    /// Unmounts the Caskel and takes it out of the profile, where it stays out when the upload fails. Throws
    /// `HEC_RPAssertError` for an unknown one.
    HalmoraErrorCode leaveCaskel(const Uri& group);
    /// Like `leaveCaskel`, and deletes it in the cloud. Nothing is touched when its group isn't loaded
    /// (`HEC_GroupInfoDoesntExist`) or the user isn't its owner (`HEC_GroupInfoNoPermission`).
    HalmoraErrorCode deleteCaskel(const Uri& group);

    /// Loads the group of every Caskel that has none, and downloads those that were never downloaded.
    void refreshGroupInfos(const ICanSyncProvider& canSync);
    /// Builds the group and attaches it to its record. Null when the record or its key is missing.
    GroupInfoPtr createGroupInfoForGroup(const Uri& group, bool& fromLocalState);
    /// Tries up to four times.
    DownloadResult downloadGroupInfo(const GroupInfoPtr& group, const ICanSyncProvider& canSync);
    /// `HEC_GroupInfoDoesntExist` when it isn't loaded, `HEC_RPGroupInfoDownloadError` when it didn't come.
    HalmoraErrorCode downloadGroupInfoAt(const ICanSyncProvider& canSync, const Uri& group);

    // Sharing. One run at a time; further callers wait.

    /// Acknowledges the handled messages, applies the queued tasks and sends the queued messages, with an
    /// upload before and after. Each failure is a child of the result. What may succeed later stays queued.
    MessageTransactionError messageSendTransaction(LowLevel::IMessageService& service,
                                                   const ICanSyncProvider& canSync);
    /// Queues the task and runs the message transaction, so that no other run takes the task's failure away.
    /// When the task's key is taken, one run may free it first; if it doesn't, nothing is queued and the
    /// result is `HEC_MergeableMapImmutableObjectCannotBeReset`. Otherwise it is the code of the
    /// transaction's result.
    HalmoraErrorCode runGroupInfoTask(const GroupInfoTask& task, LowLevel::IMessageService& service,
                                      const ICanSyncProvider& canSync);

    /// Withdraws the invitations of the Caskel to the address (`RoamingProfile::removePendingUser`), waits
    /// until no message transaction that began before can still admit the invitee, and uploads the profile.
    /// `HEC_GroupInfoUserAlreadyExists` when the invitee is a member all the same: another machine admitted
    /// him before it could learn of the withdrawal.
    HalmoraErrorCode withdrawInvitation(const Uri& group, const std::wstring& email,
                                        const ICanSyncProvider& canSync);

    /// Runs `step` while no upload or download can merge, for a step that reads a record, acts on it
    /// elsewhere and then records that it has. The caller holds no profile lock.
    void withoutExchanges(const std::function<void()>& step);

    const ProfileOwner profileOwner;

private:
    HalmoraErrorCode delayedUpload();
    /// The caller of these two holds `exchangeMutex`. The first returns the provider's own code.
    HalmoraErrorCode uploadOnce();
    HalmoraErrorCode downloadOnce();
    HalmoraErrorCode mergeDownload(const SecByteBlock& blob, const ProfileStorage& downloaded);
    void mergeServiceCopy(const RoamingProfile& copy, const std::wstring& etag);
    /// A copy for an upload marks the live profile's pending records as possibly on the service.
    HalmoraErrorCode saveCopy(RoamingProfile& copy, bool forUpload = false);
    HalmoraErrorCode uploadOrLog();

    std::shared_ptr<LocalProfile> requireLocalProfile() const;
    GroupInfoPtr createCaskel(const std::wstring& creatingKey, const GroupStats& stats,
                              const ICanSyncProvider& canSync, ICA::AgreementCredentials credentials);
    static void onGroupBroken(const ProfileOwner& owner, const Uri& group);
    void unmount(const Uri& group) const;
    void restoreStatus(const Uri& group, GroupInfoRecordStatus status) const;
    GroupInfoPtr attachUnlessLoaded(const Uri& group, GroupInfoPtr groupInfo, bool downloaded) const;

    const Provider provider;
    const std::function<void(std::chrono::milliseconds)> pause;
    Util::DelayedFunction<HalmoraErrorCode> delayedUploader;

    // They are taken in this order, and before the profile's lock.

    /// Held for a whole message transaction.
    std::mutex sendMutex;
    /// Held for a whole upload or download, from the copy to the new ETag: an older copy that is merged late
    /// would turn fresh records into tombstones.
    std::mutex exchangeMutex;
    /// Held from the copy to the write, so that an older state never overwrites a newer one.
    std::mutex saveMutex;

    /// The listener of `groupBrokenSignal` tracks this, and may be running when we are destroyed.
    const std::shared_ptr<const ProfileOwner> trackedOwner;
    boost::signals2::scoped_connection groupBrokenConnection;
};

} // namespace Halmora::Facade
