#include "Facade/ProfileCollections.h"

#include <tuple>

namespace Halmora::Facade {
namespace {

using ICA::AgreementCredentialsId;
using Tasks = std::vector<std::unique_ptr<GroupInfoTask>>;

/// Calls the action with a pointer to each member in turn.
template <class Action>
void forEachMap(Action action)
{
    using All = ProfileCollections;
    std::apply([&](auto... maps) { (action(maps), ...); },
               std::tuple(&All::adminDomainKeyRing, &All::groupRecords, &All::additionalData,
                          &All::agreementCredentials, &All::pendingSentInvitations,
                          &All::pendingReceivedInvitations, &All::pendingRequests, &All::friends,
                          &All::messagesToBeSent, &All::sentMessages, &All::groupInfoTasks));
}

AgreementCredentialsId nextFreeId(AgreementCredentialsId id, const ProfileCollections& local,
                                  const ProfileCollections& remote)
{
    while (local.agreementCredentials.contains(id, true) || remote.agreementCredentials.contains(id, true))
        ++id.id;
    return id;
}

void renameCredentials(ProfileCollections& local, const AgreementCredentialsId& from,
                       const AgreementCredentialsId& to)
{
    ICA::AgreementCredentials credentials = local.agreementCredentials.get(from);
    credentials.id = to;
    local.agreementCredentials.insert(to, std::move(credentials));
    local.agreementCredentials.erase(from);

    for (const auto& [group, record] : local.groupRecords) {
        if (record.value.agreementCredentialsId == from)
            local.groupRecords.get(group).agreementCredentialsId = to;
    }
    for (const auto& [exchangeId, record] : local.pendingRequests) {
        if (record.value.credentialsId == from)
            local.pendingRequests.get(exchangeId).credentialsId = to;
    }
}

/// Two machines that each make a key give it the same id, and the remote record would win.
void moveCollidingCredentialsAside(ProfileCollections& local, const ProfileCollections& remote)
{
    for (const auto& [id, theirs] : remote.agreementCredentials) {
        const auto ours = local.agreementCredentials.find(id);
        if (ours != local.agreementCredentials.end() &&
            !ours->second.value.certificate.equals(theirs.value.certificate))
            renameCredentials(local, id, nextFreeId(id, local, remote));
    }
}

Tasks removalsNotUploaded(const ProfileCollections& local)
{
    Tasks removals;
    for (const auto& [key, record] : local.groupInfoTasks) {
        if (record.state == Util::MS_New && record.value->getType() == GroupInfoTaskType::RemoveUser)
            removals.push_back(record.value->clone());
    }
    return removals;
}

/// Another machine's task for the same member has won the merge, but removing him makes that task moot.
void queueAgainIfDisplaced(ProfileCollections& local, Tasks removals)
{
    for (auto& removal : removals) {
        const auto key = removal->taskKey();
        const auto winner = local.groupInfoTasks.find(key);
        if (winner != local.groupInfoTasks.end() && !winner->second.value->equals(*removal))
            local.groupInfoTasks.replace(key, std::move(removal));
    }
}

void carryLocalStatesOver(const Util::MergeableMap<Uri, GroupInfoRecord>& before,
                          Util::MergeableMap<Uri, GroupInfoRecord>& after)
{
    for (const auto& [group, merged] : after) {
        GroupInfoRecord& record = after.get(group);
        const auto earlier = before.find(group);
        if (earlier != before.end()) {
            // The host keys its Caskels by this id, and the record that came in has drawn a new one.
            record.groupStats.localId = earlier->second.value.groupStats.localId;
        }
        if (earlier == before.end() ||
            earlier->second.value.agreementCredentialsId != record.agreementCredentialsId) {
            record.resetLocalState();
            continue;
        }

        record.takeLocalStateOf(earlier->second.value);
        const bool hasJoinedAgain = earlier->second.version != merged.version;
        if (hasJoinedAgain && record.getStatus() == GRS_AccessLost)
            record.setStatus(GRS_New);
    }
}

} // namespace

void ProfileCollections::commitAll()
{
    forEachMap([this](auto map) { (this->*map).commit(); });
}

void ProfileCollections::markPendingMayBeOnService()
{
    forEachMap([this](auto map) { (this->*map).markPendingMayBeOnService(); });
}

bool ProfileCollections::isDirty() const
{
    bool dirty = false;
    forEachMap([&](auto map) { dirty |= (this->*map).isDirty(); });
    return dirty;
}

void ProfileCollections::mergeFrom(const ProfileCollections& remote)
{
    moveCollidingCredentialsAside(*this, remote);
    const auto groupsBefore = groupRecords;
    Tasks removals = removalsNotUploaded(*this);

    forEachMap([&](auto map) {
        (this->*map).merge(remote.*map);
        (this->*map).refreshFlags();
    });

    queueAgainIfDisplaced(*this, std::move(removals));
    carryLocalStatesOver(groupsBefore, groupRecords);
}

std::optional<AgreementCredentialsId> ProfileCollections::newestCredentialsId(ICA::KeyType keyType) const
{
    std::optional<AgreementCredentialsId> newest;
    for (const auto& [id, record] : agreementCredentials) {
        if (id.keyType == keyType)
            newest = id;
    }
    return newest;
}

std::optional<AgreementCredentialsId>
ProfileCollections::findCredentialsId(const ICA::Certificate& certificate) const
{
    for (const auto& [id, record] : agreementCredentials) {
        if (record.value.certificate.equals(certificate))
            return id;
    }
    return std::nullopt;
}

} // namespace Halmora::Facade
