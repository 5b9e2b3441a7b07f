#include "Facade/GroupInfoRecord.h"

#include "HighLevel/GroupInfo.h"
#include "HighLevel/GroupInfoState.h"
#include "Util/Logging.h"

#include <mutex>
#include <set>

namespace Halmora::Facade {
namespace {

using HighLevel::GroupInfoState;
using GroupState = HighLevel::StateRecord<GroupInfoState>;

bool meansAccessIsLost(HalmoraErrorCode code)
{
    return code == HEC_CloudAuthenticationError || code == HEC_CloudUriDeleted ||
           code == HEC_CloudUriNeverExisted || code == HEC_GroupInfoNoKEKForUser;
}

} // namespace

struct GroupInfoRecord::LocalState {
    /// Runs under the group's locks.
    void stateHandler(const GroupState& state, const GroupStats& stats)
    {
        std::unique_lock lock(mutex);
        downloading = state.state == GroupInfoState::Downloading;
        for (HalmoraError& refusal : takeNewRefusals(state)) {
            status = GRS_AccessLost;
            refusal.addParameter("GroupName", stats.groupName).addParameter("GroupUri", stats.groupUri);
            HALMORA_LOG(Error, HALMORA_ERROR(HEC_GroupInfoFiredOrDeleted).setChild(refusal));
        }
        announce(std::move(lock), stats.groupUri);
    }

    /// A group never forgets an error, and an old refusal says nothing about the present.
    std::vector<HalmoraError> takeNewRefusals(const GroupState& state)
    {
        std::vector<HalmoraError> refusals;
        for (const auto& [key, error] : state.errors) {
            if (meansAccessIsLost(error.code) && knownRefusals.emplace(key, error.code).second)
                refusals.push_back(error);
        }
        return refusals;
    }

    void announce(std::unique_lock<std::mutex> lock, const Uri& group) const
    {
        const auto listener = changedSignal;
        lock.unlock();
        if (listener)
            listener(group);
    }

    /// Guards the rest. No other lock is waited for under it.
    std::mutex mutex;
    GroupInfoRecordStatus status = GRS_New;
    /// Follows the group's events, so that asking for the status needs none of the group's locks.
    bool downloading = false;
    std::set<std::pair<std::int64_t, HalmoraErrorCode>> knownRefusals;
    std::function<void(const Uri&)> changedSignal;
    std::shared_ptr<HighLevel::GroupInfo> groupInfo;
    boost::signals2::scoped_connection stateConnection;
};

GroupInfoRecord::GroupInfoRecord(GroupStats groupStats,
                                 const ICA::AgreementCredentialsId& agreementCredentialsId)
    : groupStats(std::move(groupStats)),
      agreementCredentialsId(agreementCredentialsId),
      local(std::make_shared<LocalState>())
{}

std::shared_ptr<HighLevel::GroupInfo> GroupInfoRecord::getGroupInfo() const
{
    const std::lock_guard lock(local->mutex);
    return local->groupInfo;
}

void GroupInfoRecord::attachGroupInfo(const std::shared_ptr<HighLevel::GroupInfo>& groupInfo)
{
    {
        const std::lock_guard lock(local->mutex);
        local->stateConnection.disconnect();
        local->downloading = false;
        local->knownRefusals.clear();
        local->groupInfo = groupInfo;
    }
    if (groupInfo)
        connectGroupInfoHandler(*groupInfo);
}

void GroupInfoRecord::connectGroupInfoHandler(const HighLevel::GroupInfo& groupInfo)
{
    const auto state = groupInfo.getStateOwner().writeLock();
    const std::lock_guard lock(local->mutex);
    local->downloading = state->state == GroupInfoState::Downloading;
    local->takeNewRefusals(*state);
    // The sync engine shares the group, which may therefore fire while the record is destroyed.
    local->stateConnection = state->stateChanged.connect(
        [weak = std::weak_ptr(local), stats = groupStats](const GroupState& fired) {
            if (const auto alive = weak.lock())
                alive->stateHandler(fired, stats);
        });
}

GroupInfoRecordStatus GroupInfoRecord::getStatus() const
{
    const std::lock_guard lock(local->mutex);
    if (local->downloading && local->status == GRS_New)
        return GRS_NewDownloading;
    if (local->downloading && local->status == GRS_Downloaded)
        return GRS_DownloadedDownloading;
    return local->status;
}

GroupInfoRecordStatus GroupInfoRecord::getRestingStatus() const
{
    const std::lock_guard lock(local->mutex);
    return local->status;
}

void GroupInfoRecord::setStatus(GroupInfoRecordStatus status)
{
    std::unique_lock lock(local->mutex);
    if (local->status == GRS_Broken || local->status == status)
        return;
    local->status = status;
    local->announce(std::move(lock), groupStats.groupUri);
}

void GroupInfoRecord::connectChangedSignal(std::function<void(const Uri&)> slot)
{
    const std::lock_guard lock(local->mutex);
    local->changedSignal = std::move(slot);
}

void GroupInfoRecord::resetLocalState()
{
    local = std::make_shared<LocalState>();
}

void GroupInfoRecord::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::GroupInfoRecord, groupStats, agreementCredentialsId);
}

void GroupInfoRecord::BERDecode(BufferedTransformation& source)
{
    resetLocalState();
    ASN1::decodeRecord(source, Tag::GroupInfoRecord, groupStats, agreementCredentialsId, ASN1::ignoredRest);
}

} // namespace Halmora::Facade
