// Who is in a group, what each member may do, and how that is changed.

#include "HighLevel/GroupInfo.h"
#include "HighLevel/GroupInfoState.h"
#include "ICA/Messages/ICARoamingProfile.h"
#include "ICA/Messages/Invite.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"

#include <algorithm>
#include <limits>

namespace Halmora::HighLevel {
namespace {

/// Any writer can add an entry under another spelling of a member's address. A removal that missed it would
/// leave him his access at the store and his share of the group key.
bool isSameAddress(const std::wstring& a, const std::wstring& b)
{
    return StringHelper::toLowerTrimmed(a) == StringHelper::toLowerTrimmed(b);
}

/// Whether a member with the permission `own` may turn someone's `current` permission into `requested`.
bool mayChange(FilePermissionType own, FilePermissionType current, FilePermissionType requested)
{
    if (own == FPT_Owner)
        return current != FPT_Owner && requested != FPT_Owner;
    return own == FPT_Manager && current < FPT_Manager && requested >= FPT_None && requested < FPT_Manager;
}

HalmoraUser userOf(const UserIdentityEntry& member)
{
    return {member.email, member.certificate.getCommonName()};
}

} // namespace

std::map<HalmoraUser, FilePermissionType> GroupInfo::getMemberPermissions() const
{
    const std::lock_guard lock(knownMembersMutex);
    return {knownMembers.begin(), knownMembers.end()};
}

std::vector<HalmoraUser> GroupInfo::getMembers() const
{
    std::vector<HalmoraUser> users;
    const std::lock_guard lock(knownMembersMutex);
    for (const auto& [user, permission] : knownMembers)
        users.push_back(user);
    return users;
}

void GroupInfo::noteMembers()
{
    std::vector<std::pair<HalmoraUser, FilePermissionType>> members;
    for (const auto& [email, member] : groupMemento->memberEntries)
        members.emplace_back(userOf(member), member.getPermission());
    const std::lock_guard lock(knownMembersMutex);
    knownMembers = std::move(members);
}

FilePermissionType GroupInfo::getOwnPermissionLocked() const
{
    const std::shared_lock lock(groupMutex);
    return getOwnPermission();
}

// A writer may respell this user's entry, as a record may list any address. The spelling of his certificate
// goes first; else the highest permission counts, as it does for anybody else.
const UserIdentityEntry& GroupInfo::getOwnEntry() const
{
    const auto& entries = groupMemento->memberEntries;
    if (const auto own = entries.find(ownCertificate.getEmail()); own != entries.end())
        return own->second;
    const UserIdentityEntry* own = nullptr;
    for (const auto& [address, member] : entries) {
        if (isSameAddress(address, ownCertificate.getEmail()) &&
            (!own || member.getPermission() > own->getPermission()))
            own = &member;
    }
    if (!own)
        throw HALMORA_ERROR(HEC_GroupInfoUserNotFound);
    return *own;
}

FilePermissionType GroupInfo::getOwnPermission() const
{
    return getOwnEntry().getPermission();
}

std::uint8_t GroupInfo::getOwnPermissionLevel() const
{
    const UserIdentityEntry& own = getOwnEntry();
    if (!own.writeTicket)
        throw HALMORA_ERROR(HEC_GroupInfoNoWriteTicketForUser);
    return own.writeTicket->level;
}

FilePermissionType GroupInfo::getPermissionOf(const std::wstring& email) const
{
    // A record may list an address in several spellings. A change affects them all, so the highest counts.
    FilePermissionType permission = FPT_None;
    for (const auto& [address, member] : groupMemento->memberEntries) {
        if (isSameAddress(address, email))
            permission = std::max(permission, member.getPermission());
    }
    return permission;
}

UserIdentityEntry GroupInfo::newEntry(const ICA::Certificate& certificate, ICA::CloudAccounts accounts) const
{
    UserIdentityEntry entry;
    entry.email = certificate.getEmail();
    entry.certificate = certificate;
    entry.groupUri = getUri();
    entry.cloudAccounts = std::move(accounts);
    return entry;
}

HalmoraErrorCode GroupInfo::userActionCheck(const std::wstring& email, FilePermissionType requested,
                                            bool adding)
{
    const FilePermissionType own = getOwnPermission();
    const FilePermissionType current = getPermissionOf(email);
    if (!adding && current == FPT_None)
        return refuse(HALMORA_ERROR(HEC_GroupInfoUserNotFound).addParameter("UserEmail", email));
    if (!mayChange(own, current, requested))
        return refuseForPermission(email);
    if (adding && current != FPT_None)
        return refuse(HALMORA_ERROR(HEC_GroupInfoUserAlreadyExists).addParameter("UserEmail", email));
    return HEC_NoError;
}

HalmoraErrorCode GroupInfo::refuse(const HalmoraError& reason)
{
    HALMORA_LOG(Warning, reason);
    return fail(reason);
}

HalmoraErrorCode GroupInfo::refuseForPermission(const std::wstring& email)
{
    return refuse(HALMORA_ERROR(HEC_GroupInfoNoPermission)
                      .addParameter("SetterUserEmail", ownCertificate.getEmail())
                      .addParameter("UserEmail", email));
}

HalmoraErrorCode GroupInfo::addGroupMember(const ICA::Certificate& user, ICA::CloudAccounts accounts,
                                           FilePermissionType requested, const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const ExclusiveLock lock(groupMutex);
    const HalmoraErrorCode check = userActionCheck(user.getEmail(), requested, true);
    if (check != HEC_NoError && check != HEC_GroupInfoUserAlreadyExists)
        return check;

    UserIdentityEntry entry = newEntry(user, std::move(accounts));
    entry.setPermission(requested, getOwnPermissionLevel());
    return publish(canSync, [&] {
        eraseMemberEntries(entry.email);
        groupMemento->memberEntries.emplace(entry.email, entry);
        removeStrayModuleMembers();
        groupMemento->agreementModule->addMember(user);
        return bumpVersionAndUpload(canSync);
    });
}

HalmoraErrorCode GroupInfo::removeGroupMember(const std::wstring& email, const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const ExclusiveLock lock(groupMutex);
    if (isSameAddress(email, ownCertificate.getEmail()))
        return fail(HALMORA_ERROR(HEC_GroupInfoCannotDeleteYourself));

    // Someone who is no member may be one whose removal got as far as the upload, so the work goes on, and
    // ends without a word.
    if (getPermissionOf(email) != FPT_None) {
        if (const HalmoraErrorCode check = userActionCheck(email, FPT_None, false))
            return check;
    }
    if (getOwnPermission() < FPT_Manager)
        return refuseForPermission(email);

    return publish(canSync, [&] {
        eraseMemberEntries(email);
        // A writer can leave himself out of the module, under a group key of his choosing that he wrapped for
        // the others, so that no stray is found: the key is renewed all the same.
        if (!removeStrayModuleMembers())
            groupMemento->agreementModule->rekey();
        return bumpVersionAndUpload(canSync);
    });
}

HalmoraErrorCode GroupInfo::setMemberPermission(const std::wstring& email, FilePermissionType requested,
                                                const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const ExclusiveLock lock(groupMutex);
    if (const HalmoraErrorCode check = userActionCheck(email, requested, false))
        return check;

    return publish(canSync, [&] {
        for (auto& [address, member] : groupMemento->memberEntries) {
            if (isSameAddress(address, email))
                member.setPermission(requested, getOwnPermissionLevel());
        }
        return upload(groupMemento->stats.version, canSync);
    });
}

HalmoraErrorCode GroupInfo::publish(const ICanSyncProvider& canSync, const Step& changeAndUpload)
{
    if (const HalmoraErrorCode error = uploadOrUndo(changeAndUpload)) {
        download(canSync);
        return error;
    }
    if (const HalmoraErrorCode error = setAcls())
        return error;
    setIdle();
    return HEC_NoError;
}

HalmoraErrorCode GroupInfo::uploadOrUndo(const Step& changeAndUpload)
{
    GroupInfoMemento oldGroup = groupMemento->copy();
    DirectoryMemento oldChildren = children.copy();
    const bool wasChanged = changed;
    const std::wstring oldEtag = getLastKnownEtag();

    // The ETag tells whether the cloud has taken the change. If it has, the change stands even when saving it
    // locally failed: the old members under the new ETag would be published by the next upload.
    const Util::ScopeGuard undoUnlessUploaded([&] {
        if (getLastKnownEtag() != oldEtag)
            return;
        *groupMemento = std::move(oldGroup);
        children = std::move(oldChildren);
        changed = wasChanged;
    });
    return changeAndUpload();
}

void GroupInfo::eraseMemberEntries(const std::wstring& email)
{
    std::erase_if(groupMemento->memberEntries,
                  [&](const auto& entry) { return isSameAddress(entry.first, email); });
}

bool GroupInfo::removeStrayModuleMembers()
{
    std::set<SecByteBlock, BytesLess> memberIds;
    for (const auto& [email, member] : groupMemento->memberEntries)
        memberIds.insert(ICA::certificateId(member.certificate));

    IAgreementModule& module = *groupMemento->agreementModule;
    bool removed = false;
    for (const SecByteBlock& id : module.memberIds()) {
        if (!memberIds.contains(id)) {
            module.removeMember(id);
            removed = true;
        }
    }
    return removed;
}

HalmoraErrorCode GroupInfo::bumpVersionAndUpload(const ICanSyncProvider& canSync)
{
    // The root's new key has to be newer than any that a removed member has read, and a writer can give the
    // root keys of any version.
    const Uri root = getChildUri(rootName);
    const Util::KeyRing& rootKeys = getChildMetadata(root).keys;
    std::uint32_t newest = groupMemento->stats.version;
    if (!rootKeys.empty())
        newest = std::max(newest, rootKeys.rbegin()->first);
    if (newest == std::numeric_limits<std::uint32_t>::max()) {
        return refuse(HALMORA_ERROR(HEC_GroupInfoUploadError)
                          .addParameter("GroupInfoUri", getUri())
                          .addParameter("Description", "the group's version can't be raised any further"));
    }

    const unsigned version = groupMemento->stats.version = newest + 1;
    ensureRootKey(root, version);
    return upload(version, canSync);
}

HalmoraErrorCode GroupInfo::setAcls()
{
    const Uri container = getContainerUri();
    const auto failure = [this] {
        return HALMORA_ERROR(HEC_GroupInfoChangeShareContainerPermissionsFailed)
            .addParameter("GroupName", groupMemento->stats.groupName);
    };

    // Any writer can edit the list of containers. Obeying it would let him open another Caskel of ours to
    // these members, or keep his access to this one.
    for (const Uri& listed : groupMemento->containerUris) {
        if (listed != container)
            HALMORA_LOG(Error, failure().addParameter("SkippedContainer", listed));
    }

    return runIn(GroupInfoState::SettingPermissions, [&] {
        const HalmoraErrorCode result =
            cloudFileSystem->setShareContainerPermission(container, wantedPermissions(container));
        if (result != HEC_NoError)
            HALMORA_LOG(Error, failure().setChild(HALMORA_ERROR_FROM(result)));
        return result;
    });
}

std::vector<FilePermissionPair> GroupInfo::wantedPermissions(const Uri& container) const
{
    std::vector<FilePermissionPair> wanted;
    for (const auto& [email, member] : groupMemento->memberEntries) {
        for (const auto& [cloud, accountName] : member.cloudAccounts) {
            if (cloud.authority != container.authority)
                continue;
            // On our own service an account is an address. Any writer can edit every entry, and one who put
            // his own account into another member's would keep his access after his removal.
            if (container.scheme == productUriScheme &&
                StringHelper::toLowerTrimmed(accountName) != StringHelper::toLowerTrimmed(member.email)) {
                HALMORA_LOG(Warning, HALMORA_ERROR(HEC_MessageClientRecursiveIssuerEmailCheck)
                                         .addParameter("UserEmail", member.email)
                                         .addParameter("AccountName", accountName));
                continue;
            }
            wanted.push_back({accountName, member.getPermission()});
        }
    }
    return wanted;
}

HalmoraErrorCode GroupInfo::createInvitation(FilePermissionType requested, const SecByteBlock& password,
                                             const ProfileAccess& profile, const std::wstring& email)
{
    HALMORA_LOG_SCOPE();
    // Listeners run once the state's lock has been released too.
    const Util::NotificationHold hold;
    std::optional<ICA::Message> message;
    {
        const ExclusiveLock lock(groupMutex);
        if (const HalmoraErrorCode check = userActionCheck(email, requested, true))
            return check;

        ICA::InvAdditionalDataSimple offer;
        offer.groupUri = getUri();
        offer.groupStats = groupMemento->stats;
        offer.memberCount = static_cast<std::uint32_t>(groupMemento->memberEntries.size());
        offer.requiredClouds = {cloudFileSystem->getRootUri()};
        offer.permission = requested;
        offer.passwordRequired = !password.empty();
        message.emplace(
            std::make_unique<ICA::Invite>(password, ownCertificate, ownAgreementKey, email, offer));
    }

    HalmoraErrorCode prepared = HEC_NoError;
    profile([&](ICA::ICARoamingProfile& locked) {
        prepared = message->prepareToSend(locked);
        if (prepared == HEC_NoError)
            locked.addMessageToBeSent(ICA::MessageToBeSent(ICA::MessageToBeSent::noReply, *message));
    });
    if (prepared != HEC_NoError)
        return fail(HALMORA_ERROR_FROM(prepared));
    setIdle();
    return HEC_NoError;
}

} // namespace Halmora::HighLevel
