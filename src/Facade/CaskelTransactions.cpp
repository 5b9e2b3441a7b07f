// Creating, leaving, deleting and loading Caskels, and the keys that they need.

#include "Facade/RoamingProfileTransactions.h"
#include "HighLevel/AAM_RSA.h"
#include "HighLevel/GroupInfo.h"
#include "HighLevel/ILocalLog.h"
#include "ICA/Keys/AgreeKeyRSA.h"
#include "Sync/LocalProfile.h"
#include "Util/ScopeGuard.h"

#include <cryptopp/osrng.h>

namespace Halmora::Facade {
namespace {

using namespace std::chrono_literals;
using HighLevel::GroupInfo;
using GroupInfoPtr = RoamingProfileTransactions::GroupInfoPtr;

constexpr std::chrono::seconds agreementCertificateLifetime = 365 * 24h;
constexpr ICA::KeyType newCaskelKeyType = ICA::KeyType::RSA4096;
constexpr std::chrono::milliseconds downloadRetryPauses[] = {300ms, 450ms, 675ms};

void logCreationFailure(HalmoraErrorCode code, const HalmoraError& cause, const std::wstring& name)
{
    HALMORA_LOG(Error, HALMORA_ERROR_FROM(code).setChild(cause).addParameter("GroupName", name));
}

/// Makes the Caskel's container, and names the group's object in it.
std::optional<Uri> newGroupUri(LowLevel::ILowLevelFileSystem& cloud, const Uri& parent,
                               const std::wstring& name)
{
    HalmoraErrorCode error = HEC_NoError;
    const std::optional<Uri> share = cloud.createShareContainer(parent, error);
    if (!share || error != HEC_NoError) {
        logCreationFailure(HEC_RPCreateShareContainerError, HALMORA_ERROR_FROM(error), name);
        return std::nullopt;
    }
    std::optional<Uri> group = cloud.newChildUri(*share, error);
    if (!group || error != HEC_NoError) {
        logCreationFailure(HEC_RPGenerateGroupUriError, HALMORA_ERROR_FROM(error), name);
        return std::nullopt;
    }
    return group;
}

HalmoraErrorCode checkMayDelete(const GroupInfoPtr& group)
{
    // A group has no members until its first download.
    if (!group || group->getMembers().empty())
        return HEC_GroupInfoDoesntExist;
    return group->getOwnPermissionLocked() == FPT_Owner ? HEC_NoError : HEC_GroupInfoNoPermission;
}

bool hasArrived(DownloadResult result)
{
    return result == DownloadResult::Downloaded || result == DownloadResult::Unchanged;
}

} // namespace

void RoamingProfileTransactions::ensureAgreementCredentials()
{
    const std::set<ICA::KeyType> missing = profileOwner.readLock()->getMissingAgreementKeyTypes();
    for (const ICA::KeyType keyType : missing) {
        ICA::AgreementCredentials credentials = createAgreementCredentials(keyType);
        profileOwner.writeLock()->addAgreementCredentials(std::move(credentials));
    }
}

ICA::AgreementCredentials RoamingProfileTransactions::createAgreementCredentials(ICA::KeyType keyType) const
{
    const ICA::Certificate user = profileOwner.readLock()->getCertificate();
    const auto signKey = profileOwner.readLock()->cloneSignKey();

    CryptoPP::AutoSeededRandomPool random;
    auto key = std::make_unique<ICA::PrivAgreeKeyRSA>(ICA::modulusBitsOf(keyType), random);
    ICA::Certificate certificate(ASN1::currentTime() + agreementCertificateLifetime.count(),
                                 user.getGivenName(), user.getSurname(), user.getEmail(), key->getPublicKey(),
                                 random);
    certificate.sign(*signKey, user, random);
    return {std::move(certificate), std::move(key)};
}

std::shared_ptr<LocalProfile> RoamingProfileTransactions::requireLocalProfile() const
{
    auto localProfile = profileOwner.readLock()->getLocalProfile();
    if (!localProfile)
        throw HALMORA_ERROR(HEC_NotPermittedOperation)
            .addParameter("Description", "There is no local profile yet.");
    return localProfile;
}

GroupInfoPtr RoamingProfileTransactions::createCaskel(const std::wstring& name, const Uri& parent,
                                                      const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const auto cloud = requireLocalProfile()->getCloudFileSystem();
    const std::wstring creatingKey = name + std::to_wstring(ASN1::currentTime());
    GroupStats stats;
    stats.localId = GroupStats::nextLocalId();
    stats.groupName = name;
    profileOwner.writeLock()->addCreatingGroup(creatingKey, stats);
    const Util::ScopeGuard endCreation([&] { profileOwner.writeLock()->removeCreatingGroup(creatingKey); });

    // The key is put in safety before anything is encrypted for it.
    ensureAgreementCredentials();
    uploadOrLog();

    ICA::AgreementCredentials credentials;
    try {
        credentials = profileOwner.readLock()->getAgreementCredentials(newCaskelKeyType);
    } catch (const T_DerivedHalmoraError<HEC_KeyTypeUnavailable>& cause) {
        logCreationFailure(HEC_RPCannotObtainAgreeCredError, cause, name);
        return nullptr;
    }

    const std::optional<Uri> group = newGroupUri(*cloud, parent, name);
    if (!group)
        return nullptr;
    stats.groupUri = *group;
    profileOwner.writeLock()->addCreatingGroup(creatingKey, stats);
    return createCaskel(creatingKey, stats, canSync, std::move(credentials));
}

GroupInfoPtr RoamingProfileTransactions::createCaskel(const std::wstring& creatingKey,
                                                      const GroupStats& stats,
                                                      const ICanSyncProvider& canSync,
                                                      ICA::AgreementCredentials credentials)
{
    const auto localProfile = requireLocalProfile();
    const ICA::CloudAccounts accounts = profileOwner.readLock()->getAdminDomainKeyRing().listDomains();
    auto group = std::make_shared<GroupInfo>(credentials.certificate, stats.groupUri, stats,
                                             std::make_unique<HighLevel::AAM_RSA>(credentials.certificate),
                                             accounts, credentials.privateKey->clone(),
                                             localProfile->getLocalLog(stats.groupUri),
                                             localProfile->getCloudFileSystem());
    if (group->uploadNewGroupInfo_L(canSync) != HEC_NoError)
        return nullptr;

    {
        const auto profile = profileOwner.writeLock();
        profile->addMyGroup(credentials.id, credentials.certificate, std::move(credentials.privateKey),
                            stats);
        profile->removeCreatingGroup(creatingKey);
    }
    uploadOrLog();
    return attachUnlessLoaded(stats.groupUri, std::move(group), true);
}

HalmoraErrorCode RoamingProfileTransactions::leaveCaskel(const Uri& group)
{
    HALMORA_LOG_SCOPE();
    const GroupInfoRecordStatus statusBefore = profileOwner.writeLock()->groupInfoStartLeaving(group);
    Util::ScopeGuard rollBack([&] { restoreStatus(group, statusBefore); });

    unmount(group);
    profileOwner.writeLock()->moveToLeftGroups(group);
    rollBack.active = false;
    return uploadOrLog();
}

HalmoraErrorCode RoamingProfileTransactions::deleteCaskel(const Uri& group)
{
    HALMORA_LOG_SCOPE();
    const GroupInfoRecordStatus statusBefore = profileOwner.writeLock()->groupInfoStartDeleting(group);
    Util::ScopeGuard rollBack([&] { restoreStatus(group, statusBefore); });

    const GroupInfoPtr groupInfo = profileOwner.readLock()->getGroupInfo(group);
    if (const HalmoraErrorCode refusal = checkMayDelete(groupInfo))
        return refusal;

    // Syncing stops first, or a pull would take the deletion to the local files.
    unmount(group);
    if (const HalmoraErrorCode failure = groupInfo->deleteGroup_L())
        return failure;
    profileOwner.writeLock()->moveToDeletedGroups(group);
    rollBack.active = false;
    return uploadOrLog();
}

void RoamingProfileTransactions::unmount(const Uri& group) const
{
    const auto localProfile = requireLocalProfile();
    localProfile->removeGroup(group);
}

void RoamingProfileTransactions::restoreStatus(const Uri& group, GroupInfoRecordStatus status) const
{
    if (const auto profile = profileOwner.writeLock(); profile->hasGroup(group))
        profile->groupInfoLeavingOrDeletingFailed(group, status);
}

void RoamingProfileTransactions::onGroupBroken(const ProfileOwner& owner, const Uri& group)
{
    // The Caskel may have been left meanwhile.
    if (const auto profile = owner.writeLock(); profile->hasGroup(group))
        profile->groupInfoIsBroken(group);
}

void RoamingProfileTransactions::refreshGroupInfos(const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    std::vector<Uri> toLoad;
    std::vector<GroupInfoPtr> toDownload;
    {
        const auto profile = profileOwner.readLock();
        for (const Uri& group : profile->getGroupUris()) {
            if (!profile->getGroupInfo(group))
                toLoad.push_back(group);
            else if (profile->getGroupInfoRecordStatus(group) == GRS_New)
                toDownload.push_back(profile->getGroupInfo(group));
        }
    }

    for (const Uri& group : toLoad) {
        try {
            bool fromLocalState = false;
            if (GroupInfoPtr groupInfo = createGroupInfoForGroup(group, fromLocalState); !groupInfo)
                onGroupBroken(profileOwner, group);
            else if (!fromLocalState)
                toDownload.push_back(std::move(groupInfo));
        } catch (const T_DerivedHalmoraError<HEC_LocalLogDatabaseError>& error) {
            // The fault is this machine's, not the Caskel's, and mounting repairs it.
            HALMORA_LOG(Error, HalmoraError(error).addParameter("GroupInfoUri", group));
        }
    }
    for (const GroupInfoPtr& groupInfo : toDownload)
        downloadGroupInfo(groupInfo, canSync);
}

GroupInfoPtr RoamingProfileTransactions::createGroupInfoForGroup(const Uri& group, bool& fromLocalState)
{
    ICA::Certificate certificate;
    std::shared_ptr<const ICA::IPrivAgreeKey> key;
    try {
        const auto profile = profileOwner.readLock();
        certificate = profile->getGroupCertificate(group);
        key = profile->getGroupAgreementKey(group);
    } catch (const T_DerivedHalmoraError<HEC_MergeableMapKeyNotFound>& error) {
        HALMORA_LOG(Error, error);
        return nullptr;
    }

    const auto localProfile = requireLocalProfile();
    const auto cloud = localProfile->getCloudFileSystem();
    const auto localLog = localProfile->getLocalLog(group);
    const auto memento = localLog->loadSerializable(group);
    auto children = localLog->loadDirectory(group);
    auto content = localLog->loadGroup(group);

    fromLocalState = memento && children && content;
    auto groupInfo = fromLocalState ? std::make_shared<GroupInfo>(certificate, *memento, std::move(*children),
                                                                  std::move(content), key, localLog, cloud)
                                    : std::make_shared<GroupInfo>(certificate, group, key, localLog, cloud);
    return attachUnlessLoaded(group, std::move(groupInfo), fromLocalState);
}

GroupInfoPtr RoamingProfileTransactions::attachUnlessLoaded(const Uri& group, GroupInfoPtr groupInfo,
                                                            bool downloaded) const
{
    const auto profile = profileOwner.writeLock();
    if (!profile->hasGroup(group))
        return nullptr;
    // Another thread may have been faster, and two objects of one group would each have a lock of their own.
    if (GroupInfoPtr loaded = profile->getGroupInfo(group))
        return loaded;
    return profile->setGroupInfo(std::move(groupInfo), downloaded);
}

DownloadResult RoamingProfileTransactions::downloadGroupInfo(const GroupInfoPtr& group,
                                                             const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    if (!group) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPGroupInfoIsNullError));
        return DownloadResult::Failed;
    }

    const Uri uri = group->getUriLocked();
    DownloadResult result = group->downloadLocked(canSync);
    for (const std::chrono::milliseconds delay : downloadRetryPauses) {
        if (result != DownloadResult::Failed)
            break;
        pause(delay);
        result = group->downloadLocked(canSync);
    }

    if (!hasArrived(result))
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPGroupInfoDownloadError).addParameter("GroupInfoUri", uri));
    else if (const auto profile = profileOwner.writeLock(); profile->hasGroup(uri))
        profile->groupInfoDownloadFinished(uri);
    return result;
}

HalmoraErrorCode RoamingProfileTransactions::downloadGroupInfoAt(const ICanSyncProvider& canSync,
                                                                 const Uri& group)
{
    const GroupInfoPtr groupInfo = profileOwner.readLock()->getGroupInfo(group);
    if (!groupInfo)
        return HEC_GroupInfoDoesntExist;
    return hasArrived(downloadGroupInfo(groupInfo, canSync)) ? HEC_NoError : HEC_RPGroupInfoDownloadError;
}

} // namespace Halmora::Facade
