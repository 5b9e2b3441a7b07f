#pragma once

#include "Facade/Listings.h"
#include "Facade/ProfileCollections.h"
#include "Facade/ProfileSignal.h"
#include "ICA/Messages/ICARoamingProfile.h"

#include <map>
#include <optional>
#include <set>

namespace Halmora::Facade {

class LocalProfile;

/// Where and how a profile is stored.
struct ProfileStorage {
    ProfileStorage() = default;
    ProfileStorage(std::wstring path, const SecByteBlock& masterKey)
        : path(std::move(path)), masterKey(masterKey)
    {}

    std::wstring path;
    /// Of the service's copy that was last stored or merged.
    std::wstring etag = L"INVALID";
    SecByteBlock masterKey;
};

/// Everything that a user takes from machine to machine: who he is, the only copy of his private keys, his
/// Caskels, and the sharing that is under way.
///
/// It has no lock and talks to no service. `RoamingProfileTransactions` owns the live one; reach it through
/// `profileOwner`.
class RoamingProfile final : public ICA::ICARoamingProfile, public ASN1Object {
public:
    // What anybody's invitations may take of the profile, which each of the user's machines downloads
    // whole. An honest one takes a few KiB, and nobody has this many waiting.

    static constexpr std::size_t maxInvitationTextLength = 1024;
    static constexpr std::size_t maxReceivedInvitationBytes = 64 * 1024;
    static constexpr std::size_t maxPendingInvitationsPerSender = 64;
    static constexpr std::size_t maxPendingReceivedInvitations = 256;

    /// An empty profile, to be read.
    explicit RoamingProfile(ProfileStorage storage = {});
    /// The profile of a user who is about to register.
    RoamingProfile(ProfileStorage storage, std::unique_ptr<ICA::IPrivSignKey> signKey,
                   const SecByteBlock& masterKeySalt, const SecByteBlock& localProfileKey,
                   const SecByteBlock& localProfileSalt, std::wstring email, std::wstring userName);

    /// A copy shares the local profile and the local state of the Caskels. The listeners, and the Caskels
    /// that are being created, were left or were deleted, aren't copied.
    RoamingProfile(const RoamingProfile& other);
    RoamingProfile& operator=(const RoamingProfile& other);

    // The stored form.

    /// These give null and set `error` to `HEC_RPFileNotFound`, `HEC_RPDecodeError` or the reason why the
    /// blob didn't open. A certificate that isn't trusted is thrown.
    static std::unique_ptr<RoamingProfile>
    loadWithPassword(const std::wstring& path, const std::wstring& password, HalmoraErrorCode& error);
    static std::unique_ptr<RoamingProfile>
    loadWithMasterKey(const std::wstring& path, const SecByteBlock& masterKey, HalmoraErrorCode& error);
    static std::unique_ptr<RoamingProfile> decryptWithPassword(const SecByteBlock& blob,
                                                               const std::wstring& password,
                                                               const std::wstring& path,
                                                               HalmoraErrorCode& error);
    static std::unique_ptr<RoamingProfile> decryptWithMasterKey(const SecByteBlock& blob,
                                                                const SecByteBlock& masterKey,
                                                                const std::wstring& path,
                                                                HalmoraErrorCode& error);
    static std::unique_ptr<RoamingProfile>
    BERDecodeAbstract(const SecByteBlock& record, const std::wstring& path, const SecByteBlock& masterKey,
                      const SecByteBlock& masterKeySalt, HalmoraErrorCode& error);

    /// What the file and the service hold. Throws `HEC_RPMasterKeyNotSet` or `HEC_RPMasterKeySaltNotSet`.
    SecByteBlock encryptToBlob() const;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    // Replication.

    void commitAll() { collections.commitAll(); }
    /// For the moment a copy is taken for an upload: from then on an erased pending record leaves a
    /// tombstone.
    void markPendingMayBeOnService() { collections.markPendingMayBeOnService(); }
    /// Before each upload: see `ProfileCollections::holdMarks`.
    void holdMarks() { collections.holdMarks(ASN1::currentTime()); }
    /// Whether an upload is due.
    bool isDirty() const { return collections.isDirty(); }
    /// Takes nothing of the other profile but its collections, and keeps the received invitations within
    /// the bounds below.
    void mergeFrom(const RoamingProfile& remote);

    // The user. What needs a key or a certificate that isn't there throws `HEC_RPUserSignKeyNotSet`.

    /// These two come from the certificate and, until there is one, from the registration.
    std::wstring getEmail() const override;
    std::wstring getUserName() const;
    std::wstring getFirstName() const;
    std::wstring getLastName() const;

    bool hasCertificate() const { return certificate.has_value(); }
    const ICA::Certificate& getCertificate() const;
    /// Empty without a certificate.
    SecByteBlock getCertificatePemChain() const;
    /// Throws `HEC_RPClientCertDoubleInitError`, or why the certificate isn't trusted, and changes nothing
    /// then.
    void setCertificate(const SecByteBlock& pem, const ICA::Certificate* issuer);

    const ICA::IPrivSignKey& getSignKey() const;
    std::unique_ptr<ICA::IPrivSignKey> cloneSignKey() const { return getSignKey().clone(); }
    SecByteBlock getPrivateSignKeyPem() const { return getSignKey().toPem(); }
    SecByteBlock getPublicSignKeyPem() const { return getSignKey().publicKeyPem(); }
    SecByteBlock signWithProfileKey(const SecByteBlock& bytes) const override;

    /// The newest of that type. Throws `HEC_KeyTypeUnavailable`.
    ICA::AgreementCredentials getAgreementCredentials(ICA::KeyType keyType) const override;
    /// Gives them the next id of their key's type.
    ICA::AgreementCredentialsId addAgreementCredentials(ICA::AgreementCredentials credentials);
    std::set<ICA::KeyType> getMissingAgreementKeyTypes() const { return missingAgreementKeyTypes; }

    AdminDomainKeyRing& getAdminDomainKeyRing() { return collections.adminDomainKeyRing; }
    const AdminDomainKeyRing& getAdminDomainKeyRing() const { return collections.adminDomainKeyRing; }
    std::unique_ptr<AuthData> getAdminDomainAuthData(const Uri& cloud) const override;

    /// Empty for an unknown key.
    SecByteBlock getAdditionalData(const std::wstring& key) const;
    /// Throws `HEC_MergeableMapImmutableObjectCannotBeReset` for a value that has been uploaded, until its
    /// deletion has been uploaded too.
    void setAdditionalData(const std::wstring& key, const SecByteBlock& value);
    void deleteAdditionalData(const std::wstring& key);

    SecByteBlock getLocalProfileKey() const { return localProfileKey; }
    SecByteBlock getLocalProfileSalt() const { return localProfileSalt; }
    /// Null until one is set. Release the profile's lock before calling it.
    std::shared_ptr<LocalProfile> getLocalProfile() const { return localProfile; }
    /// The earlier one is released after the profile's lock.
    void setLocalProfile(std::shared_ptr<LocalProfile> profile);

    /// An existing friend, under any spelling of his address, stays as he is.
    void addFriend(const std::wstring& email, const ICA::Certificate& certificate,
                   const SecByteBlock& sendKey, const SecByteBlock& receiveKey) override;
    std::optional<ICA::Certificate> getFriendCertificate(const std::wstring& email) const override;
    void removeFriend(const std::wstring& email);
    std::vector<std::wstring> getFriendEmails() const;

    // Caskels.

    /// In place of a record of the Caskel that the profile holds. `HEC_UnexpectedUriNullError` when it isn't
    /// added.
    HalmoraErrorCode addMyGroup(const ICA::AgreementCredentialsId& credentialsId,
                                const ICA::Certificate& certificate, std::unique_ptr<ICA::IPrivAgreeKey> key,
                                const GroupStats& stats) override;
    bool hasGroup(const Uri& group) const { return collections.groupRecords.contains(group); }
    std::vector<Uri> getGroupUris() const;
    /// Throws `HEC_GroupInfoDoesntExist`.
    GroupStats getGroupStats(const Uri& group) const override;
    GroupApiStatus getGroupApiStatus(const Uri& group) const;

    /// Null for a Caskel that is unknown or not loaded.
    std::shared_ptr<HighLevel::GroupInfo> getGroupInfo(const Uri& group) const override;
    /// By the members that the loaded group last knew.
    bool mayHaveAdmitted(const Uri& group, const std::wstring& email) const override;
    /// The loaded ones.
    std::map<Uri, std::shared_ptr<HighLevel::GroupInfo>> getGroupInfos() const;

    /// Of the credentials that open the Caskel. Both throw `HEC_MergeableMapKeyNotFound`.
    ICA::Certificate getGroupCertificate(const Uri& group) const;
    std::unique_ptr<ICA::IPrivAgreeKey> getGroupAgreementKey(const Uri& group) const;

    /// These throw `HEC_RPAssertError` for an unknown Caskel, and leave the status of a broken one alone.
    GroupInfoRecordStatus getGroupInfoRecordStatus(const Uri& group) const;
    std::shared_ptr<HighLevel::GroupInfo> setGroupInfo(std::shared_ptr<HighLevel::GroupInfo> groupInfo,
                                                       bool downloaded);
    void unloadGroupInfo(const Uri& group);
    void groupInfoDownloadFinished(const Uri& group);
    void groupInfoIsBroken(const Uri& group);
    /// The two beginnings return the status that a failure has to restore.
    GroupInfoRecordStatus groupInfoStartLeaving(const Uri& group);
    GroupInfoRecordStatus groupInfoStartDeleting(const Uri& group);
    void groupInfoLeavingOrDeletingFailed(const Uri& group, GroupInfoRecordStatus statusBefore);

    /// Both take the Caskel out of the profile, and remember it until the profile is next loaded.
    void moveToLeftGroups(const Uri& group);
    void moveToDeletedGroups(const Uri& group);
    std::map<Uri, GroupStats> getLeftGroups() const { return leftGroups; }
    std::map<Uri, GroupStats> getDeletedGroups() const { return deletedGroups; }

    /// The Caskels whose creation is under way, by a key that the creator chooses.
    void addCreatingGroup(const std::wstring& key, const GroupStats& stats);
    void removeCreatingGroup(const std::wstring& key);
    std::map<std::wstring, GroupStats> getCreatingGroups() const { return creatingGroups; }

    // Invitations.

    std::optional<ICA::PendingInvitation>
    getPendingSentInvitation(const SecByteBlock& exchangeId) const override;
    std::optional<ICA::PendingReceivedInvitation>
    getPendingReceivedInvitation(const SecByteBlock& exchangeId) const override;
    std::optional<ICA::PendingRequest> getPendingRequest(const SecByteBlock& exchangeId) const override;

    bool addPendingSentInvitation(const ICA::PendingInvitation& invitation) override;
    /// Also false, and logged, for an invitation beyond the bounds above.
    bool addPendingReceivedInvitation(const ICA::PendingReceivedInvitation& invitation) override;
    bool addPendingRequest(const ICA::PendingRequest& request) override;

    void removePendingSentInvitation(const SecByteBlock& exchangeId) override;
    void removePendingReceivedInvitation(const SecByteBlock& exchangeId) override;
    void removePendingRequest(const SecByteBlock& exchangeId) override;

    std::vector<GroupMember> getPendingInvitees(const Uri& group) const;
    std::vector<GroupMember> getAllPendingInvitees() const;
    /// Withdraws the invitations to the address in any spelling, with their messages and the task that would
    /// admit the invitee, and marks each exchange withdrawn for the user's other machines. When there is none
    /// of these, that is only logged, and the result is false. A message transaction that is admitting him
    /// meanwhile removes him again.
    bool removePendingUser(const Uri& group, const std::wstring& email);

    /// Whether the user withdrew the invitation on any of his machines.
    bool wasWithdrawn(const SecByteBlock& exchangeId) const
    {
        return collections.isClosed(exchangeId, ClosingMark::Withdrawn);
    }
    bool isWithdrawnAdmission(const GroupInfoTask& task) const
    {
        return collections.isWithdrawnAdmission(task);
    }

    /// First those that wait for the user, then those that he has accepted.
    std::vector<ShareRequest> listShareRequests() const;
    /// Queues the answer. After a failure the invitation is still there.
    HalmoraErrorCode acceptReceivedInvitation(const SecByteBlock& exchangeId, const SecByteBlock& password);
    /// Always true.
    bool declineReceivedInvitation(const SecByteBlock& exchangeId);
    /// Takes an acceptance back, with its answer if that is still queued.
    void cancelPendingRequest(const SecByteBlock& exchangeId);

    // The work that waits for the message transaction. Adding what is there, or removing what isn't, is
    // logged.

    /// Whether a message or a task is queued.
    bool hasQueuedWork() const;

    void addMessageToBeSent(const ICA::MessageToBeSent& message) override;
    void removeMessageToBeSent(const SecByteBlock& recordKey);
    /// For a message that the service won't deliver to its address. An invitation takes its invitee along,
    /// since no answer can come.
    void dropUndeliverableMessage(const ICA::MessageToBeSent& message);
    bool isMessageQueued(const SecByteBlock& recordKey) const;
    /// The message queued under the key now, which a merge may have brought from another machine.
    std::optional<ICA::MessageToBeSent> findMessageToBeSent(const SecByteBlock& recordKey) const;
    ProfileCollections::ByBytes<ICA::MessageToBeSent> getMessagesToBeSent() const;
    /// Leaves a mark of the message, which is all that the profile keeps of it.
    void markMessageSent(const SecByteBlock& recordKey) { collections.markSent(recordKey); }
    /// By any of the user's machines.
    bool isMessageSent(const SecByteBlock& recordKey) const { return collections.isSent(recordKey); }

    /// Received messages that have yet to be acknowledged to the service. Not stored.
    void markMessageHandled(std::uint64_t messageId) override { handledMessageIds.insert(messageId); }
    void removeHandledMessageId(std::uint64_t messageId) { handledMessageIds.erase(messageId); }
    std::set<std::uint64_t> getHandledMessageIds() const { return handledMessageIds; }

    /// False when the key is taken: by another task for that member, or by a finished one whose removal
    /// hasn't been uploaded yet. True also when the very same task is queued already.
    [[nodiscard]] bool addGroupInfoTask(std::unique_ptr<GroupInfoTask> task);
    [[nodiscard]] bool addGroupInfoTask(const Uri& group, const ICA::MessageToBeSent& okReply,
                                        const ICA::Certificate& memberCertificate,
                                        const ICA::CloudAccounts& memberClouds,
                                        FilePermissionType permission) override;
    /// Over whatever holds the key, a tombstone included: for a task that must follow one just finished.
    void replaceGroupInfoTask(std::unique_ptr<GroupInfoTask> task);
    void removeGroupInfoTask(const SecByteBlock& taskKey);
    /// Null when none is queued under the key. Valid as long as the lock is held.
    const GroupInfoTask* findGroupInfoTask(const SecByteBlock& taskKey) const;
    /// Copies, by the key that each is queued under. An earlier build keyed a task by the spelling of the
    /// address in it, so that key may differ from the task's own.
    std::map<SecByteBlock, std::unique_ptr<GroupInfoTask>, BytesLess> getGroupInfoTasks() const;

    ProfileStorage storage;

    /// The list of Caskels or of invitations has changed.
    ProfileSignal<> profileChanged;
    /// A Caskel's status has changed, or its group has begun or ended something.
    ProfileSignal<Uri> groupRecordChanged;

private:
    void noteMissingAgreementKeyTypes();
    void keepReceivedInvitationsWithinBounds();
    void connectGroupRecords();
    GroupInfoRecord& groupRecordFor(const Uri& group, const std::string& operation);
    void requireGroup(const Uri& group, const std::string& operation) const;
    const ICA::AgreementCredentials& groupCredentials(const Uri& group) const;
    void moveGroup(const Uri& group, std::map<Uri, GroupStats>& destination);
    ShareRequestStatus statusOf(const Util::MergeRecord<ICA::PendingRequest>& request) const;

    std::wstring email;
    std::wstring userName;
    std::shared_ptr<const ICA::IPrivSignKey> signKey;
    std::optional<ICA::Certificate> certificate;
    SecByteBlock masterKeySalt;
    SecByteBlock localProfileKey;
    SecByteBlock localProfileSalt;
    ProfileCollections collections;

    std::set<ICA::KeyType> missingAgreementKeyTypes;
    std::set<std::uint64_t> handledMessageIds;
    std::shared_ptr<LocalProfile> localProfile;

    std::map<std::wstring, GroupStats> creatingGroups;
    std::map<Uri, GroupStats> leftGroups;
    std::map<Uri, GroupStats> deletedGroups;
};

} // namespace Halmora::Facade
