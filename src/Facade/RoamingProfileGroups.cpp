// The user's Caskels, and how each stands on this machine.

#include "Facade/RoamingProfile.h"
#include "HighLevel/GroupInfo.h"
#include "Util/StringHelper.h"

namespace Halmora::Facade {
namespace {

GroupApiStatus apiStatusOf(GroupInfoRecordStatus status)
{
    switch (status) {
    case GRS_New: return GroupApiStatus::New;
    case GRS_Downloaded: return GroupApiStatus::Downloaded;
    case GRS_AccessLost: return GroupApiStatus::AccessLost;
    case GRS_Leaving: return GroupApiStatus::Leaving;
    case GRS_Deleting: return GroupApiStatus::Deleting;
    case GRS_NewDownloading: return GroupApiStatus::NewDownloading;
    case GRS_DownloadedDownloading: return GroupApiStatus::DownloadedDownloading;
    case GRS_Broken: return GroupApiStatus::Broken;
    }
    return GroupApiStatus::Unknown;
}

GroupInfoRecordStatus exchangeStatus(GroupInfoRecord& record, GroupInfoRecordStatus status)
{
    const GroupInfoRecordStatus before = record.getRestingStatus();
    record.setStatus(status);
    return before;
}

} // namespace

HalmoraErrorCode RoamingProfile::addMyGroup(const ICA::AgreementCredentialsId& credentialsId,
                                            const ICA::Certificate& agreementCertificate,
                                            std::unique_ptr<ICA::IPrivAgreeKey>, const GroupStats& stats)
{
    const Uri& group = stats.groupUri;
    if (group == emptyUri)
        return HEC_UnexpectedUriNullError;
    // A merge may have given the credentials another id since the caller took them.
    GroupInfoRecord record(stats,
                           collections.findCredentialsId(agreementCertificate).value_or(credentialsId));
    // Nobody tells a member that he was removed, so he still holds the record when he joins again. The group
    // that is loaded may go on with the same key, but downloads again.
    if (hasGroup(group)) {
        HALMORA_LOG(Normal, "Joined ", group, " again.");
        const GroupInfoRecord& held = collections.groupRecords.get(group);
        if (held.agreementCredentialsId == record.agreementCredentialsId && held.getStatus() != GRS_Broken) {
            record.takeLocalStateOf(held);
            record.setStatus(GRS_New);
        }
    }
    record.connectChangedSignal(groupRecordChanged.emitter());
    collections.groupRecords.replace(group, record);
    leftGroups.erase(group);
    profileChanged();
    return HEC_NoError;
}

std::vector<Uri> RoamingProfile::getGroupUris() const
{
    std::vector<Uri> groups;
    for (const auto& [group, record] : collections.groupRecords)
        groups.push_back(group);
    return groups;
}

GroupStats RoamingProfile::getGroupStats(const Uri& group) const
{
    if (!hasGroup(group))
        throw HALMORA_ERROR(HEC_GroupInfoDoesntExist);
    return collections.groupRecords.get(group).groupStats;
}

GroupApiStatus RoamingProfile::getGroupApiStatus(const Uri& group) const
{
    if (hasGroup(group))
        return apiStatusOf(getGroupInfoRecordStatus(group));
    if (leftGroups.contains(group))
        return GroupApiStatus::Left;
    return deletedGroups.contains(group) ? GroupApiStatus::Deleted : GroupApiStatus::Unknown;
}

std::shared_ptr<HighLevel::GroupInfo> RoamingProfile::getGroupInfo(const Uri& group) const
{
    return hasGroup(group) ? collections.groupRecords.get(group).getGroupInfo() : nullptr;
}

bool RoamingProfile::mayHaveAdmitted(const Uri& group, const std::wstring& email) const
{
    const std::shared_ptr<HighLevel::GroupInfo> held = getGroupInfo(group);
    const auto members =
        held ? held->getMemberPermissions() : std::map<HighLevel::HalmoraUser, FilePermissionType>();
    const std::wstring address = StringHelper::toLowerTrimmed(email);
    const auto isAdmitter = [&address](const auto& member) {
        return StringHelper::toLowerTrimmed(member.first.email) == address &&
               (member.second == FPT_Owner || member.second == FPT_Manager);
    };
    return members.empty() || std::ranges::any_of(members, isAdmitter);
}

std::map<Uri, std::shared_ptr<HighLevel::GroupInfo>> RoamingProfile::getGroupInfos() const
{
    std::map<Uri, std::shared_ptr<HighLevel::GroupInfo>> loaded;
    for (const auto& [group, record] : collections.groupRecords) {
        if (auto groupInfo = record.value.getGroupInfo())
            loaded.emplace(group, std::move(groupInfo));
    }
    return loaded;
}

const ICA::AgreementCredentials& RoamingProfile::groupCredentials(const Uri& group) const
{
    return collections.agreementCredentials.get(collections.groupRecords.get(group).agreementCredentialsId);
}

ICA::Certificate RoamingProfile::getGroupCertificate(const Uri& group) const
{
    return groupCredentials(group).certificate;
}

std::unique_ptr<ICA::IPrivAgreeKey> RoamingProfile::getGroupAgreementKey(const Uri& group) const
{
    return groupCredentials(group).privateKey->clone();
}

void RoamingProfile::requireGroup(const Uri& group, const std::string& operation) const
{
    if (!hasGroup(group)) {
        throw HALMORA_ERROR(HEC_RPAssertError)
            .addParameter("Description",
                          "GroupInfoRecords must contain this groupInfoUri while calling " + operation + "!");
    }
}

GroupInfoRecord& RoamingProfile::groupRecordFor(const Uri& group, const std::string& operation)
{
    requireGroup(group, operation);
    return collections.groupRecords.get(group);
}

GroupInfoRecordStatus RoamingProfile::getGroupInfoRecordStatus(const Uri& group) const
{
    requireGroup(group, __func__);
    return collections.groupRecords.get(group).getStatus();
}

std::shared_ptr<HighLevel::GroupInfo>
RoamingProfile::setGroupInfo(std::shared_ptr<HighLevel::GroupInfo> groupInfo, bool downloaded)
{
    GroupInfoRecord& record = groupRecordFor(groupInfo->getUriLocked(), __func__);
    record.attachGroupInfo(groupInfo);
    record.setStatus(downloaded ? GRS_Downloaded : GRS_New);
    profileChanged();
    return groupInfo;
}

void RoamingProfile::unloadGroupInfo(const Uri& group)
{
    GroupInfoRecord& record = groupRecordFor(group, __func__);
    record.attachGroupInfo(nullptr);
    record.setStatus(GRS_New);
}

void RoamingProfile::groupInfoDownloadFinished(const Uri& group)
{
    groupRecordFor(group, __func__).setStatus(GRS_Downloaded);
}

void RoamingProfile::groupInfoIsBroken(const Uri& group)
{
    groupRecordFor(group, __func__).setStatus(GRS_Broken);
}

GroupInfoRecordStatus RoamingProfile::groupInfoStartLeaving(const Uri& group)
{
    return exchangeStatus(groupRecordFor(group, __func__), GRS_Leaving);
}

GroupInfoRecordStatus RoamingProfile::groupInfoStartDeleting(const Uri& group)
{
    return exchangeStatus(groupRecordFor(group, __func__), GRS_Deleting);
}

void RoamingProfile::groupInfoLeavingOrDeletingFailed(const Uri& group, GroupInfoRecordStatus statusBefore)
{
    groupRecordFor(group, __func__).setStatus(statusBefore);
}

void RoamingProfile::moveToLeftGroups(const Uri& group)
{
    moveGroup(group, leftGroups);
}

void RoamingProfile::moveToDeletedGroups(const Uri& group)
{
    moveGroup(group, deletedGroups);
}

void RoamingProfile::moveGroup(const Uri& group, std::map<Uri, GroupStats>& destination)
{
    // A merge may have brought the news that another machine was faster.
    if (!hasGroup(group))
        return;
    const GroupStats stats = getGroupStats(group);
    collections.groupRecords.erase(group);
    profileChanged();
    destination.insert_or_assign(group, stats);
    profileChanged();
}

void RoamingProfile::addCreatingGroup(const std::wstring& key, const GroupStats& stats)
{
    creatingGroups.insert_or_assign(key, stats);
    profileChanged();
}

void RoamingProfile::removeCreatingGroup(const std::wstring& key)
{
    if (creatingGroups.erase(key) != 0)
        profileChanged();
}

} // namespace Halmora::Facade
