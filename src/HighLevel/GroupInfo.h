#pragma once

#include "HighLevel/Directory.h"
#include "HighLevel/GroupInfoMemento.h"
#include "HighLevel/HalmoraUser.h"
#include "Util/Threads/NotificationHold.h"
#include "Util/Threads/SharedOwner.h"

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace Halmora::ICA {
class ICARoamingProfile;
}

namespace Halmora::HighLevel {

/// In HighLevel/GroupInfoState.h, which is slow to compile.
class GroupInfoStateRecord;
enum class GroupInfoState : std::int32_t;

/// The cloud object of one Caskel: its members, and a directory whose only child is the Caskel's root. The
/// root's keys travel under the group key, which the agreement module gives to the members.
///
/// Adding or removing a member replaces the group key, raises the group version and gives the root a key of
/// that version. The objects below get theirs when they are next pushed; nothing is encrypted again.
///
/// The roaming profile and the sync engine share the object. The calls of the reading and changing sections
/// take its lock, also across their network work; the others are for a caller that has the object to itself.
/// Slots of `stateChanged` run under that lock and under the state's, and must take neither.
class GroupInfo : public DirectoryKeyLockBox {
public:
    /// A new group of version 1 whose owner is the local user. The module has him as its only member.
    GroupInfo(ICA::Certificate ownCertificate, const Uri& groupUri, const GroupStats& stats,
              std::unique_ptr<IAgreementModule> agreementModule, ICA::CloudAccounts ownAccounts,
              std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey, std::shared_ptr<ILocalLog> localLog,
              std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);
    /// A group of which only the Uri is known. It has no members and no root until it is downloaded.
    GroupInfo(ICA::Certificate ownCertificate, const Uri& groupUri,
              std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey, std::shared_ptr<ILocalLog> localLog,
              std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);
    /// A group as the local log has it.
    GroupInfo(ICA::Certificate ownCertificate, const SerializableMemento& memento, DirectoryMemento children,
              std::unique_ptr<GroupInfoMemento> groupMemento,
              std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey, std::shared_ptr<ILocalLog> localLog,
              std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);
    ~GroupInfo() override;

    // Reading, under the shared lock.

    Uri getUriLocked() const;
    unsigned getVersionLocked() const;
    std::wstring getGroupNameLocked() const;
    /// Throws `HEC_GroupInfoUserNotFound` when the local user is no member.
    FilePermissionType getOwnPermissionLocked() const;
    /// As the local log has it; null when it hasn't.
    std::unique_ptr<DirectoryKeyLockBox> openRootDirectoryLocked() const;
    std::unique_ptr<DirectoryKeyLockBox> newRootDirectoryLocked() const;

    // Changing, under the exclusive lock. A failure is also noted in the state record.

    /// The first upload of a new group. The root directory follows with the first push.
    HalmoraErrorCode uploadNewGroupInfo_L(const ICanSyncProvider& canSync);
    /// After a failure the group is as it was.
    DownloadResult downloadLocked(const ICanSyncProvider& canSync);
    /// A writer can put a key that doesn't encrypt in the place of the root's, and no upload of the root
    /// could then be made. Where the root has no full AES-256 key of the group's version, or of `atLeast`,
    /// this gives it one beside the others and uploads the group. A failure is undone, and the group
    /// downloaded. A removal goes above the root's keys, so a child's key of a version above the group's is
    /// renewed after it once the root has one as new.
    HalmoraErrorCode renewRootKeyLocked(const ICanSyncProvider& canSync, std::uint32_t atLeast = 0);
    /// Deletes the Caskel's container with everything in it. Only the owner may.
    HalmoraErrorCode deleteGroup_L();

    /// These three upload the group and then tell the store who has access; addresses are matched regardless
    /// of case. A change that can't be uploaded is undone, and the group is downloaded so that a new attempt
    /// can succeed. When only the store's list fails, the change stands, and repeating the call completes it.
    ///
    /// Adding replaces a member who has the same address.
    HalmoraErrorCode addGroupMember(const ICA::Certificate& user, ICA::CloudAccounts accounts,
                                    FilePermissionType requested, const ICanSyncProvider& canSync);
    HalmoraErrorCode removeGroupMember(const std::wstring& email, const ICanSyncProvider& canSync);
    HalmoraErrorCode setMemberPermission(const std::wstring& email, FilePermissionType requested,
                                         const ICanSyncProvider& canSync);

    /// Runs `use` on the profile, under whatever guards that.
    using ProfileAccess =
        std::function<void(const std::function<void(ICA::ICARoamingProfile& profile)>& use)>;

    /// Notes an invitation in the profile and queues its message there. The password may be empty. The
    /// profile is reached only once the group's lock has been released: one who waits for the profile's
    /// lock while holding a group's keeps every reader of the profile waiting for as long as the group
    /// downloads.
    HalmoraErrorCode createInvitation(FilePermissionType requested, const SecByteBlock& password,
                                      const ProfileAccess& profile, const std::wstring& email);

    // The members as the group last uploaded or downloaded them, or as the local log had them. They have a
    // lock of their own, so that a listing never waits for a change or a download that is at the service.

    std::map<HalmoraUser, FilePermissionType> getMemberPermissions() const;
    /// In the order of their addresses.
    std::vector<HalmoraUser> getMembers() const;

    // The state has a lock of its own, so any thread may call these at any time.

    GroupInfoStateRecord getStateRecord() const;
    /// For connecting to `stateChanged`.
    Util::SharedOwner<GroupInfoStateRecord> getStateOwner() const { return stateOwner; }
    void setIdle();

    // Without the group's lock.

    GroupStats getGroupStats() const { return groupMemento->stats; }
    /// Both save the local state after a success.
    HalmoraErrorCode upload(unsigned keyVersion, const ICanSyncProvider& canSync) override;
    DownloadResult download(const ICanSyncProvider& canSync) override;
    void saveLocalState() const override;

    /// The record in the cloud. Reading changes nothing when it throws.
    void DEREncode(BufferedTransformation& target) const;
    void BERDecode(BufferedTransformation& source);

    std::wstring getPath() const override { return {}; }
    /// The record encrypts itself, so the packets around it use the key that encrypts nothing.
    const Util::IKey* getNewestKey(unsigned minVersion) const override;
    Util::KeyRing getKeys() const override;

    /// A group has no name among siblings, and exactly one child: these throw.
    std::wstring getName() const override;
    bool addChild(const std::wstring& name, FileType type) override;
    void removeChildEntry(const std::wstring& name);
    /// Throws for any child but the root.
    void ensureChildKey(const Uri& child, unsigned keyVersion) override { ensureRootKey(child, keyVersion); }

    /// What a change of members grants at the store on the container.
    std::vector<FilePermissionPair> wantedPermissions(const Uri& container) const;

private:
    using Step = std::function<HalmoraErrorCode()>;

    /// Listeners whose notifications are posted run after the release, and may then read the group.
    struct ExclusiveLock {
        explicit ExclusiveLock(std::shared_mutex& mutex) : lock(mutex) {}

        void unlock() { lock.unlock(); }

        Util::NotificationHold hold;
        std::unique_lock<std::shared_mutex> lock;
    };

    /// The root directory's name in the group's listing.
    static constexpr wchar_t rootName[] = L"";

    void saveToStream(BufferedTransformation& target) const override { DEREncode(target); }
    void loadFromStream(BufferedTransformation& source) override { BERDecode(source); }
    void saveTransferredState();
    /// The caller holds the group's lock.
    void noteMembers();
    void repairGroupStatsGroupUri(GroupStats& stats) const;
    void ensureRootKey(const Uri& child, unsigned keyVersion);
    /// The version that the root's key has to reach: the group's, or a higher one asked for.
    std::uint32_t rootKeyVersionFor(std::uint32_t atLeast) const;
    /// Whether the root has no full AES-256 key of that version.
    bool rootNeedsKey(std::uint32_t keyVersion) const;
    void uploadFirstRootVersion(unsigned keyVersion, const ICanSyncProvider& canSync);
    Uri getContainerUri() const;

    /// Does the work in that state, and is idle again however it ends. Notes what it returns or throws.
    HalmoraErrorCode runIn(GroupInfoState state, const Step& work);
    /// Notes the error, and returns its code.
    HalmoraErrorCode fail(const HalmoraError& error);

    const UserIdentityEntry& getOwnEntry() const;
    FilePermissionType getOwnPermission() const;
    std::uint8_t getOwnPermissionLevel() const;
    FilePermissionType getPermissionOf(const std::wstring& email) const;
    UserIdentityEntry newEntry(const ICA::Certificate& certificate, ICA::CloudAccounts accounts) const;
    HalmoraErrorCode userActionCheck(const std::wstring& email, FilePermissionType requested, bool adding);
    HalmoraErrorCode refuse(const HalmoraError& reason);
    HalmoraErrorCode refuseForPermission(const std::wstring& email);

    HalmoraErrorCode publish(const ICanSyncProvider& canSync, const Step& changeAndUpload);
    HalmoraErrorCode uploadOrUndo(const Step& changeAndUpload);
    void eraseMemberEntries(const std::wstring& email);
    /// Whether it took anyone out, which renewed the group key.
    bool removeStrayModuleMembers();
    HalmoraErrorCode bumpVersionAndUpload(const ICanSyncProvider& canSync);
    HalmoraErrorCode setAcls();

    std::unique_ptr<GroupInfoMemento> groupMemento;
    /// Saving has failed, and the next download makes up for it. Else a restart would bring back old keys.
    bool logIsBehind = false;
    /// The ETag of a downloaded record that was refused as none that a member's client writes.
    std::optional<std::wstring> refusedEtag;
    /// Taken before the state's lock, never after it.
    mutable std::shared_mutex groupMutex;
    /// Taken alone, and only to copy the list.
    mutable std::mutex knownMembersMutex;
    std::vector<std::pair<HalmoraUser, FilePermissionType>> knownMembers;
    const ICA::Certificate ownCertificate;
    const std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey;
    const Util::SharedOwner<GroupInfoStateRecord> stateOwner;
};

} // namespace Halmora::HighLevel
