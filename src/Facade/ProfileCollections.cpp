/*
 * Merges what several machines of one user keep in parallel, and remembers for a while what each
 * of them has closed, so that a merge doesn't bring it back. Removals leave tombstones, which
 * `commitAll` turns into marks by version, and a later `mergeFrom` drops the records that such
 * marks name. Exchanges and sent messages get marks of their own. `holdMarks` ages all marks by
 * the local clock and erases the old ones. The maps are reached through pointers to members, so
 * that one action can run over every map of a profile, or over the same map of two profiles.
 */
#include "Facade/ProfileCollections.h"

#include <algorithm>
#include <tuple>

namespace Halmora::Facade {
namespace {

using ICA::AgreementCredentialsId;
using Tasks = std::vector<std::unique_ptr<GroupInfoTask>>;

using All = ProfileCollections;

/// Calls the action with a pointer to each map of records in turn.
template <class Action>
void forEachRecordMap(Action action)
{
    // A map that is listed neither here nor in `forEachMarkMap` is left out of merging, of
    // committing and of `isDirty`.
    std::apply([&](auto... maps) { (action(maps), ...); },
               std::tuple(&All::adminDomainKeyRing, &All::groupRecords, &All::additionalData,
                          &All::agreementCredentials, &All::pendingSentInvitations,
                          &All::pendingReceivedInvitations, &All::pendingRequests, &All::friends,
                          &All::messagesToBeSent, &All::sentMessages, &All::groupInfoTasks));
}

/// In the order that numbers them for `MarkHolding`.
template <class Action>
void forEachMarkMap(Action action)
{
    // The position is stored: in the keys of `heldSeconds`, `removedVersions` is 0,
    // `closedExchanges` 1 and `sentMessageMarks` 2. Reordering them, or inserting one before the
    // end, would give a mark the time held for another map's mark.
    std::apply([&](auto... maps) { (action(maps), ...); },
               std::tuple(&All::removedVersions, &All::closedExchanges, &All::sentMessageMarks));
}

/// The maps of records, then those of marks.
template <class Action>
void forEachMap(Action action)
{
    forEachRecordMap(action);
    forEachMarkMap(action);
}

SecByteBlock holdingKey(byte mapNumber, const SecByteBlock& markKey)
{
    SecByteBlock key(1 + markKey.size());
    key[0] = mapNumber;
    std::copy(markKey.begin(), markKey.end(), key.begin() + 1);
    return key;
}

template <class Map>
void markRemovals(const Map& map, ProfileCollections::ByBytes<ClosingMark>& marks, std::int64_t now)
{
    const auto mark = [&](const SecByteBlock& version) {
        if (!marks.contains(version, true))
            marks.insert(version, {ClosingMark::Removed, now});
    };
    for (const auto& [key, record] : map.withTombstones()) {
        if (record.state != Util::MS_Removed)
            continue;
        // Another machine may still hold the record as it was before its last changes, so its
        // earlier versions are marked as well.
        mark(record.version);
        std::ranges::for_each(record.earlierVersions, mark);
    }
}

template <class Map, class Predicate>
void eraseWhere(Map& map, Predicate predicate)
{
    // Erasing inside the loop could invalidate its iterator, so the keys are copied first. The
    // predicate runs once for each record, which `dropClosedExchanges` relies on to collect ids.
    std::vector<typename Map::Records::key_type> erased;
    for (const auto& [key, record] : map) {
        if (predicate(record.value))
            erased.push_back(key);
    }
    for (const auto& key : erased)
        map.erase(key);
}

AgreementCredentialsId nextFreeId(AgreementCredentialsId id, const ProfileCollections& local,
                                  const ProfileCollections& remote)
{
    // Both sides are searched, or the new id could collide again in the same merge. With 3 on both
    // sides and 4 on the remote one, the result is 5. The key type stays the same.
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

    // Group records and pending requests refer to credentials by id. One left on the old id would
    // point to the other machine's key after the merge.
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
        // Local state is carried over only under the same credentials. A Caskel that is new here,
        // or whose record now names other ones, starts afresh.
        if (earlier == before.end() ||
            earlier->second.value.agreementCredentialsId != record.agreementCredentialsId) {
            record.resetLocalState();
            continue;
        }

        record.takeLocalStateOf(earlier->second.value);
        // Another version under the same credentials means that the merge replaced the record. The
        // status has just been taken over from the old one, so a lost access would stick to the
        // new record if it weren't set back here.
        const bool hasJoinedAgain = earlier->second.version != merged.version;
        if (hasJoinedAgain && record.getStatus() == GRS_AccessLost)
            record.setStatus(GRS_New);
    }
}

/// Exchanges that another machine closed, and invitations to Caskels that the profile no longer holds, with
/// the Invites that would still go out for them.
void dropClosedExchanges(ProfileCollections& maps)
{
    eraseWhere(maps.pendingReceivedInvitations, [&](const ICA::PendingReceivedInvitation& invitation) {
        return maps.isClosed(invitation.exchangeId, ClosingMark::Answered);
    });

    std::vector<SecByteBlock> dropped;
    // The Invite is found by exchange id, and the invitation that holds the id is gone once
    // `eraseWhere` returns.
    eraseWhere(maps.pendingSentInvitations, [&](const ICA::PendingInvitation& invitation) {
        const bool isDropped = maps.isClosed(invitation.exchangeId, ClosingMark::Withdrawn) ||
                               !invitation.invitationData ||
                               !maps.groupRecords.contains(invitation.invitationData->groupUri);
        if (isDropped)
            dropped.push_back(invitation.exchangeId);
        return isDropped;
    });
    for (const SecByteBlock& exchangeId : dropped)
        maps.messagesToBeSent.erase(ICA::recordKey(exchangeId, ICA::MT_Invite));

    eraseWhere(maps.groupInfoTasks,
               [&](const Util::OwnedValue<GroupInfoTask>& task) { return maps.isWithdrawnAdmission(*task); });
}

} // namespace

void ClosingMark::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeSequence(target, ASN1::EnumeratedField{reason}, ASN1::TimeField{time});
}

void ClosingMark::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeSequence(source, ASN1::EnumeratedField{reason}, ASN1::TimeField{time}, ASN1::ignoredRest);
}

void MarkHolding::DEREncode(BufferedTransformation& target) const
{
    // The entries get a sequence of their own, so that the optional time after them can't be taken
    // for one more entry.
    ASN1::encodeSequence(
        target,
        [this](BufferedTransformation& list) {
            ASN1::encodeSequence(list, [this](BufferedTransformation& entries) {
                for (const auto& [key, seconds] : heldSeconds)
                    ASN1::encodeSequence(entries, key, seconds);
            });
        },
        [this](BufferedTransformation& rest) {
            if (lastLook)
                ASN1::encode(rest, ASN1::TimeField{*lastLook});
        });
}

void MarkHolding::BERDecode(BufferedTransformation& source)
{
    *this = {};
    ASN1::decodeSequence(
        source,
        [this](ASN1::BERGeneralDecoder& list) {
            ASN1::decodeSequence(list, ASN1::untilEnd([this](ASN1::BERGeneralDecoder& entries) {
                                     SecByteBlock key;
                                     std::uint32_t seconds = 0;
                                     ASN1::decodeSequence(entries, key, seconds, ASN1::ignoredRest);
                                     heldSeconds.insert_or_assign(std::move(key), seconds);
                                 }));
        },
        [this](ASN1::BERGeneralDecoder& rest) {
            if (ASN1::nextIs(rest, ASN1::universalPrimitive, CryptoPP::GENERALIZED_TIME))
                ASN1::decode(rest, ASN1::TimeField{lastLook.emplace()});
        },
        ASN1::ignoredRest);
}

void ProfileCollections::commitAll()
{
    const std::int64_t now = ASN1::currentTime();
    // Has to run before `commit`, after which the tombstones that it reads are gone. One time
    // serves for all marks.
    forEachRecordMap([&](auto map) { markRemovals(this->*map, removedVersions, now); });
    forEachMap([this](auto map) { (this->*map).commit(); });
    markHolding = {};
}

void ProfileCollections::holdMarks(std::int64_t now)
{
    for (const auto& [key, record] : sentMessages)
        markSent(key);
    eraseWhere(sentMessages, [](const ICA::SentMessage&) { return true; });

    // The first look has nothing to compare with and counts 0. After 30 days away the step is 7
    // days, and with a clock that went back it is 0.
    const std::int64_t sinceLastLook = markHolding.lastLook ? now - *markHolding.lastLook : 0;
    const auto step =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(sinceLastLook, 0, MarkHolding::maxStep));
    MarkHolding held;
    // A clock that steps back a little and on again, as one switched between local time and UTC does, counts
    // the time in between once. One set back further has been put right, and counts from there.
    const bool wentFarBack = sinceLastLook < -MarkHolding::maxStep;
    // If the last look was at 1000000 and the clock now says 996400, then 1000000 stays, and a
    // look at 1003600 counts 3600 seconds, not 7200. A clock more than `maxStep` back is taken as
    // it stands.
    held.lastLook = markHolding.lastLook && !wentFarBack ? std::max(now, *markHolding.lastLook) : now;
    byte mapNumber = 0;
    forEachMarkMap([&](auto map) {
        auto& marks = this->*map;
        std::vector<SecByteBlock> expired;
        for (const auto& [key, record] : marks) {
            SecByteBlock heldKey = holdingKey(mapNumber, key);
            const auto found = markHolding.heldSeconds.find(heldKey);
            // A mark seen for the first time starts at 0, whatever time it carries. One held for
            // 85 days expires after a step of 7, since 92 exceeds 90, while one at exactly 90 days
            // stays.
            const std::uint32_t seconds = found == markHolding.heldSeconds.end() ? 0 : found->second + step;
            if (seconds > ClosingMark::lifetime)
                expired.push_back(key);
            else
                held.heldSeconds.emplace(std::move(heldKey), seconds);
        }
        for (const SecByteBlock& key : expired)
            marks.erase(key);
        ++mapNumber;
    });
    markHolding = std::move(held);
}

void ProfileCollections::closeExchange(const SecByteBlock& exchangeId, ClosingMark::Reason reason)
{
    if (!closedExchanges.contains(exchangeId, true))
        closedExchanges.insert(exchangeId, {reason, ASN1::currentTime()});
}

bool ProfileCollections::isClosed(const SecByteBlock& exchangeId, ClosingMark::Reason reason) const
{
    // Tombstones count too, so a mark that was erased goes on closing its exchange for as long as
    // its tombstone is there.
    const auto found = closedExchanges.withTombstones().find(exchangeId);
    return found != closedExchanges.withTombstones().end() && found->second.value.reason == reason;
}

void ProfileCollections::markSent(const SecByteBlock& recordKey)
{
    if (!sentMessageMarks.contains(recordKey, true))
        sentMessageMarks.insert(recordKey, {ClosingMark::Sent, ASN1::currentTime()});
}

bool ProfileCollections::isSent(const SecByteBlock& recordKey) const
{
    // The second lookup covers messages that `holdMarks` hasn't turned into marks yet, such as
    // those that a merge has just brought in.
    return sentMessageMarks.contains(recordKey, true) || sentMessages.contains(recordKey);
}

bool ProfileCollections::isWithdrawnAdmission(const GroupInfoTask& task) const
{
    return task.hasMessageToBeSent() &&
           isClosed(task.getMessageToBeSent().message.getUnsignedMessage().exchangeId,
                    ClosingMark::Withdrawn);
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
    // Has to come before the maps are merged, while the local credentials under a shared id still
    // exist and can be compared.
    moveCollidingCredentialsAside(*this, remote);
    // Copied after the move, so that it names the new ids. If local credentials 3 became 4 and the
    // merged record names the remote 3, the ids differ and the local state is reset. A copy taken
    // earlier would show 3 on both sides and keep the state.
    const auto groupsBefore = groupRecords;
    Tasks removals = removalsNotUploaded(*this);

    // All maps are merged, marks included, before a record is dropped, because the versions that
    // the other side removed are known only then. `markHolding` stays out, and marks that come in
    // start at 0 in the next `holdMarks`.
    forEachMap([&](auto map) { (this->*map).merge(remote.*map); });
    const auto wasRemoved = [this](const SecByteBlock& version) {
        return removedVersions.contains(version, true);
    };
    forEachRecordMap([&](auto map) { (this->*map).dropRemovedElsewhere(wasRemoved); });
    queueAgainIfDisplaced(*this, std::move(removals));
    // Comes after the removed records are dropped, so that invitations to a Caskel that another
    // machine removed go as well.
    dropClosedExchanges(*this);
    forEachMap([this](auto map) { (this->*map).refreshFlags(); });

    carryLocalStatesOver(groupsBefore, groupRecords);
}

std::optional<AgreementCredentialsId> ProfileCollections::newestCredentialsId(ICA::KeyType keyType) const
{
    std::optional<AgreementCredentialsId> newest;
    // The last match in the order of the map wins, so this relies on the ids of one type being
    // sorted upwards.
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
