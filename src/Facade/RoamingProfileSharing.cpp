// Invitations, and the messages and tasks that wait for the message transaction.

#include "Facade/RoamingProfile.h"
#include "Util/Notifications.h"

namespace Halmora::Facade {
namespace {

template <class Pending>
using PendingMap = ProfileCollections::ByBytes<Pending>;

// Gives a copy, so the caller may go on using the record after it has been erased from the map. An
// erased id counts as absent here, because the lookup doesn't ask for tombstones.
template <class Pending>
std::optional<Pending> findPending(const PendingMap<Pending>& map, const SecByteBlock& exchangeId)
{
    if (!map.contains(exchangeId))
        return std::nullopt;
    return map.get(exchangeId);
}

/// A tombstone blocks the id too: the same message must not reopen an exchange that was just closed.
template <class Pending>
bool addPending(PendingMap<Pending>& map, const Pending& record, HalmoraErrorCode whenTaken)
{
    // The second argument makes tombstones count as present. An id for which findPending gives
    // nothing may therefore still be refused here.
    if (map.contains(record.exchangeId, true)) {
        HALMORA_LOG(Warning, HALMORA_ERROR_FROM(whenTaken));
        return false;
    }
    map.insert(record.exchangeId, record);
    return true;
}

// The key under which invitations are counted. Without the normalizing, "BOB " and "bob" would be
// two senders, each with a full quota of his own.
std::wstring senderOf(const ICA::PendingReceivedInvitation& invitation)
{
    return StringHelper::toLowerTrimmed(invitation.certificate.getEmail());
}

/// Why the invitation may not be kept whatever else is, or null.
const char* excessOf(const ICA::PendingReceivedInvitation& invitation)
{
    const std::size_t maxText = RoamingProfile::maxInvitationTextLength;
    // An invitation without data has no texts to check and only has to pass the size check below.
    if (const auto& offer = invitation.invitationData;
        offer &&
        (offer->groupStats.groupName.size() > maxText || offer->groupUri.toString().size() > maxText ||
         offer->groupStats.groupUri.toString().size() > maxText))
        return "Its Caskel's name or address is too long.";
    // Measures the whole encoded record, so it also bounds what the text checks above don't look
    // at, such as the certificate.
    if (ASN1::toDer(invitation).size() > RoamingProfile::maxReceivedInvitationBytes)
        return "It is too large.";
    return nullptr;
}

/// Counts the invitations that are kept, by sender.
class InvitationCount {
public:
    /// Why one more of the sender's may not be kept, or null.
    const char* excessOf(const std::wstring& sender) const
    {
        // Looks up with find because the method is const and a mere question must not create an
        // entry for the sender.
        const auto found = fromSender.find(sender);
        // The invitation in question isn't counted yet, hence "at least" and not "more than": with
        // a limit of 5, a sender with 4 kept invitations may add one, and with 5 he is refused.
        if (found != fromSender.end() && found->second >= RoamingProfile::maxPendingInvitationsPerSender)
            return "Too many invitations of the sender wait for an answer.";
        if (all >= RoamingProfile::maxPendingReceivedInvitations)
            return "Too many invitations wait for an answer.";
        return nullptr;
    }

    // To be called for kept invitations only, after excessOf has let them pass. Counting a refused
    // one would use up room that it doesn't take.
    void add(const std::wstring& sender)
    {
        ++fromSender[sender];
        ++all;
    }

private:
    std::map<std::wstring, std::size_t> fromSender;
    // Equals the sum of the counts in fromSender, as add raises both together.
    std::size_t all = 0;
};

void logRefusal(const ICA::PendingReceivedInvitation& invitation, const char* excess)
{
    HALMORA_LOG(Warning, "Refused an invitation from ", invitation.certificate.getEmail(), ": ", excess);
}

void announceChangedItem(ChangedItemType type, const std::wstring& text = {})
{
    // The lambda holds its own copies of the type and the text, so it doesn't depend on the
    // caller's string still existing when it runs.
    Util::NotificationHold::post([type, text] { changedItemSignal(type, text); });
}

// An invitation without data names no group and so matches none. A match therefore guarantees the
// data that inviteeOf needs.
bool isInvitationTo(const Uri& group, const ICA::PendingInvitation& invitation)
{
    return invitation.invitationData && invitation.invitationData->groupUri == group;
}

GroupMember inviteeOf(const ICA::PendingInvitation& invitation)
{
    // The call of value() throws when the invitation has no data. Both callers check for it first,
    // one of them through isInvitationTo.
    return {.email = invitation.email,
            .permission = invitation.invitationData.value().permission,
            .pending = true};
}

// Serves both stages of an invitation: the received one and the request that follows its
// acceptance. The caller passes the certificate of the inviter, since the two records keep it in
// different fields, and decides the status.
ShareRequest shareRequestOf(const ICA::InvAdditionalDataSimple& offer, const ICA::Certificate& inviter,
                            const SecByteBlock& exchangeId, ShareRequestStatus status)
{
    return {.groupName = offer.groupStats.groupName,
            .groupUri = offer.groupUri,
            .memberCount = offer.memberCount,
            .inviteNumber = offer.reserved,
            .cloudType = offer.groupUri.scheme,
            .senderName = inviter.getCommonName(),
            .senderEmail = inviter.getEmail(),
            .senderCertificate = inviter.toPem(),
            .permission = offer.permission,
            .passwordRequired = offer.passwordRequired,
            .requestId = exchangeId,
            .status = status};
}

} // namespace

std::optional<ICA::PendingInvitation>
RoamingProfile::getPendingSentInvitation(const SecByteBlock& exchangeId) const
{
    return findPending(collections.pendingSentInvitations, exchangeId);
}

std::optional<ICA::PendingReceivedInvitation>
RoamingProfile::getPendingReceivedInvitation(const SecByteBlock& exchangeId) const
{
    return findPending(collections.pendingReceivedInvitations, exchangeId);
}

std::optional<ICA::PendingRequest> RoamingProfile::getPendingRequest(const SecByteBlock& exchangeId) const
{
    return findPending(collections.pendingRequests, exchangeId);
}

// Doesn't call profileChanged, in contrast to the functions for received invitations and requests.
// Code that has to tell listeners does so itself, as removePendingUser does with
// announceChangedItem.
bool RoamingProfile::addPendingSentInvitation(const ICA::PendingInvitation& invitation)
{
    return addPending(collections.pendingSentInvitations, invitation, HEC_RPPendingInvitationDoublePutError);
}

// Gives true only when the record was inserted. An answered exchange, a broken limit and an id
// that is taken or has a tombstone all give false, and then listeners aren't told of a change.
bool RoamingProfile::addPendingReceivedInvitation(const ICA::PendingReceivedInvitation& invitation)
{
    // A message whose acknowledgement failed comes again, here or on another machine.
    if (collections.isClosed(invitation.exchangeId, ClosingMark::Answered)) {
        HALMORA_LOG(Normal, "An invitation that was answered already is left out.");
        return false;
    }
    // Counted afresh from the live records each time, so there is no stored counter that removals
    // and merges would have to keep right.
    InvitationCount count;
    for (const auto& [exchangeId, record] : collections.pendingReceivedInvitations)
        count.add(senderOf(record.value));
    // The limits of the invitation itself come first, as they don't depend on what else is kept.
    // The quotas are consulted only if it passes them.
    const char* excess = excessOf(invitation);
    if (!excess)
        excess = count.excessOf(senderOf(invitation));
    if (excess) {
        logRefusal(invitation, excess);
        return false;
    }
    if (!addPending(collections.pendingReceivedInvitations, invitation,
                    HEC_RPPendingReceivedInvitationDoublePutError))
        return false;
    profileChanged();
    return true;
}

// Applies the limits of addPendingReceivedInvitation to records that are in the map already. It
// goes over them twice and counts only those it keeps. Say a sender may have 2 and has two records
// in state MS_Old and a newer one: the first pass keeps the two, and the second refuses the newer
// one, even if its id sorts before theirs.
void RoamingProfile::keepReceivedInvitationsWithinBounds()
{
    auto& invitations = collections.pendingReceivedInvitations;
    InvitationCount count;
    // Collected first and erased after both passes, because erasing inside the loops would change
    // the map that they iterate over.
    std::vector<SecByteBlock> refused;
    // Those in step with the service come first, so that the user's machines keep the same ones.
    for (const bool inStep : {true, false}) {
        for (const auto& [exchangeId, record] : invitations) {
            // The first pass takes the records in state MS_Old, the second all others, so each
            // record is judged exactly once.
            if ((record.state == Util::MS_Old) != inStep)
                continue;
            const std::wstring sender = senderOf(record.value);
            const char* excess = excessOf(record.value);
            if (!excess)
                excess = count.excessOf(sender);
            if (excess) {
                logRefusal(record.value, excess);
                refused.push_back(exchangeId);
            } else {
                count.add(sender);
            }
        }
    }
    for (const SecByteBlock& exchangeId : refused)
        invitations.erase(exchangeId);
}

bool RoamingProfile::addPendingRequest(const ICA::PendingRequest& request)
{
    if (!addPending(collections.pendingRequests, request, HEC_RPPendingRequestDoublePutError))
        return false;
    // Reached only after a real insertion, so a refused duplicate doesn't signal a change.
    profileChanged();
    return true;
}

void RoamingProfile::removePendingSentInvitation(const SecByteBlock& exchangeId)
{
    collections.pendingSentInvitations.erase(exchangeId);
}

void RoamingProfile::removePendingReceivedInvitation(const SecByteBlock& exchangeId)
{
    collections.pendingReceivedInvitations.erase(exchangeId);
    profileChanged();
}

void RoamingProfile::removePendingRequest(const SecByteBlock& exchangeId)
{
    collections.pendingRequests.erase(exchangeId);
    profileChanged();
}

// Lists those invited to this one group who still have a sent invitation waiting. Somebody whose
// answer has turned into a task is no longer found here.
std::vector<GroupMember> RoamingProfile::getPendingInvitees(const Uri& group) const
{
    std::vector<GroupMember> invitees;
    for (const auto& [exchangeId, record] : collections.pendingSentInvitations) {
        if (isInvitationTo(group, record.value))
            invitees.push_back(inviteeOf(record.value));
    }
    return invitees;
}

// Gives one entry for each invitation and not for each person: an address that is invited to two
// groups appears twice.
std::vector<GroupMember> RoamingProfile::getAllPendingInvitees() const
{
    std::vector<GroupMember> invitees;
    for (const auto& [exchangeId, record] : collections.pendingSentInvitations) {
        if (record.value.invitationData)
            invitees.push_back(inviteeOf(record.value));
    }
    return invitees;
}

// Withdraws whatever is left of an invitation, in either of its two stages: sent invitations that
// wait for an answer, and a queued task that would admit the invitee. False, with nothing changed,
// when there is neither. Several invitations of the same address to the group are all withdrawn.
bool RoamingProfile::removePendingUser(const Uri& group, const std::wstring& inviteeEmail)
{
    const std::wstring invitee = StringHelper::toLowerTrimmed(inviteeEmail);
    // The ids are gathered before anything is removed, since removePendingSentInvitation changes
    // the map that this loop reads.
    std::vector<SecByteBlock> withdrawn;
    for (const auto& [exchangeId, record] : collections.pendingSentInvitations) {
        if (isInvitationTo(group, record.value) &&
            StringHelper::toLowerTrimmed(record.value.email) == invitee)
            withdrawn.push_back(exchangeId);
    }
    // Once his answer has come, only the task that admits him is left of the invitation.
    const auto taskKey = GroupInfoTask::keyFor(group, inviteeEmail);
    const GroupInfoTask* task = findGroupInfoTask(taskKey);
    // The key is made of the group and the address alone, so a task of another type may be found
    // under it. Such a task must stay.
    const bool admits = task && task->getType() == GroupInfoTaskType::AddUser;
    if (withdrawn.empty() && !admits) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_RPPendingUserWasntFoundError)
                                 .addParameter("UserEmail", inviteeEmail)
                                 .addParameter("GroupInfoUri", group));
        return false;
    }

    // The marks keep the other machines from admitting him on what they still hold of the exchange.
    for (const SecByteBlock& exchangeId : withdrawn) {
        removePendingSentInvitation(exchangeId);
        // Keeps an invitation that is still queued from going out. It is erased directly, because
        // removeMessageToBeSent would log a warning if the message had already left the queue.
        collections.messagesToBeSent.erase(ICA::recordKey(exchangeId, ICA::MT_Invite));
        collections.closeExchange(exchangeId, ClosingMark::Withdrawn);
    }
    if (admits) {
        // The exchange id has to be read before the task is erased, as the pointer refers to the
        // task in the map. The erasures above touch other maps and leave it valid.
        collections.closeExchange(task->getMessageToBeSent().message.getUnsignedMessage().exchangeId,
                                  ClosingMark::Withdrawn);
        collections.groupInfoTasks.erase(taskKey);
    }
    HALMORA_LOG(Normal, "Withdrew the invitation of ", inviteeEmail, " to ", group);
    announceChangedItem(ChangedItemType::Caskel, group.toString());
    return true;
}

// Shows received invitations and accepted ones in one list. Records without invitation data are
// left out, as there would be nothing to show.
std::vector<ShareRequest> RoamingProfile::listShareRequests() const
{
    std::vector<ShareRequest> requests;
    for (const auto& [exchangeId, record] : collections.pendingReceivedInvitations) {
        if (const auto& offer = record.value.invitationData)
            requests.push_back(
                shareRequestOf(*offer, record.value.certificate, exchangeId, ShareRequestStatus::Received));
    }
    for (const auto& [exchangeId, record] : collections.pendingRequests) {
        if (const auto& offer = record.value.invitationData)
            requests.push_back(
                shareRequestOf(*offer, record.value.inviterCertificate, exchangeId, statusOf(record)));
    }
    return requests;
}

// The first condition that holds decides, so the order matters: an expired request is reported as
// expired even if its answer was sent, and one that isn't uploaded yet hides the state of its
// answer.
ShareRequestStatus RoamingProfile::statusOf(const Util::MergeRecord<ICA::PendingRequest>& request) const
{
    // A request whose validity hasn't begun is reported as expired too.
    if (request.value.isNotYetValid() || request.value.hasExpired())
        return ShareRequestStatus::Expired;
    if (request.state == Util::MS_New)
        return ShareRequestStatus::NotUploaded;

    // The key joins the exchange id with the message type, so this looks for the answer and not
    // for the invitation of the same exchange.
    const SecByteBlock answer = ICA::recordKey(request.value.exchangeId, ICA::MT_Request);
    if (isMessageSent(answer))
        return ShareRequestStatus::AnswerSent;
    return isMessageQueued(answer) ? ShareRequestStatus::AnswerQueued : ShareRequestStatus::AnswerMissing;
}

// Only success takes the invitation away. After any other result it stays in the list and can be
// accepted again, for example with another password.
HalmoraErrorCode RoamingProfile::acceptReceivedInvitation(const SecByteBlock& exchangeId,
                                                          const SecByteBlock& password)
{
    const auto invitation = getPendingReceivedInvitation(exchangeId);
    if (!invitation)
        return HEC_MessageNoCorrespondingReceivedInvitationFound;

    const HalmoraErrorCode result = invitation->accept(*this, password);
    // Remembers which type of key the inviter's certificate calls for, so that one can be made
    // before the next attempt.
    if (result == HEC_MessageAgreementCredentialsCreationFailed)
        missingAgreementKeyTypes.insert(invitation->certificate.getPublicAgreeKey().keyType());
    else if (result == HEC_NoError) {
        removePendingReceivedInvitation(exchangeId);
        // With this mark addPendingReceivedInvitation leaves the same invitation out if its
        // message arrives again.
        collections.closeExchange(exchangeId, ClosingMark::Answered);
    }
    return result;
}

bool RoamingProfile::declineReceivedInvitation(const SecByteBlock& exchangeId)
{
    // Has to be asked before the erasure below. An unknown id gets no mark, yet the function still
    // gives true and announces a change.
    if (collections.pendingReceivedInvitations.contains(exchangeId))
        collections.closeExchange(exchangeId, ClosingMark::Answered);
    collections.pendingReceivedInvitations.erase(exchangeId);
    announceChangedItem(ChangedItemType::User);
    return true;
}

// Also takes the answer out of the queue, so that it isn't sent for a request that is gone. If it
// is no longer queued, only the request is removed.
void RoamingProfile::cancelPendingRequest(const SecByteBlock& exchangeId)
{
    removePendingRequest(exchangeId);
    collections.messagesToBeSent.erase(ICA::recordKey(exchangeId, ICA::MT_Request));
    announceChangedItem(ChangedItemType::User);
}

bool RoamingProfile::hasQueuedWork() const
{
    // Pending invitations and requests don't count: they wait for somebody's answer and not for
    // the message transaction.
    return !collections.messagesToBeSent.empty() || !collections.groupInfoTasks.empty();
}

void RoamingProfile::addMessageToBeSent(const ICA::MessageToBeSent& message)
{
    if (isMessageQueued(message.getRecordKey())) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_RPMessageToSendDoublePutError));
        return;
    }
    // The check above ignores tombstones, so a key whose earlier message was removed gets this
    // far. In contrast to addPending, a message may be queued again under such a key.
    collections.messagesToBeSent.replace(message.getRecordKey(), message);
    HALMORA_LOG(Normal, "Message added to messages to be sent");
}

void RoamingProfile::removeMessageToBeSent(const SecByteBlock& recordKey)
{
    if (!isMessageQueued(recordKey)) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_RPMessageToSendNotPresentError));
        return;
    }
    collections.messagesToBeSent.erase(recordKey);
    HALMORA_LOG(Normal, "Message to be sent is removed");
}

// Gives up a message for good. For an invitation the waiting record goes too, as no answer can
// come to something that never arrived. The message is read again after its removal from the
// queue, so the caller must pass a copy and not the queue's own record.
void RoamingProfile::dropUndeliverableMessage(const ICA::MessageToBeSent& message)
{
    removeMessageToBeSent(message.getRecordKey());
    if (message.getMessageType() != ICA::MT_Invite)
        return;
    const SecByteBlock& exchangeId = message.message.getUnsignedMessage().exchangeId;
    const std::optional<ICA::PendingInvitation> invitation = getPendingSentInvitation(exchangeId);
    if (!invitation)
        return;
    removePendingSentInvitation(exchangeId);
    // Works on the copy that was fetched before the removal.
    if (invitation->invitationData)
        announceChangedItem(ChangedItemType::Caskel, invitation->invitationData->groupUri.toString());
}

bool RoamingProfile::isMessageQueued(const SecByteBlock& recordKey) const
{
    return collections.messagesToBeSent.contains(recordKey);
}

std::optional<ICA::MessageToBeSent> RoamingProfile::findMessageToBeSent(const SecByteBlock& recordKey) const
{
    return findPending(collections.messagesToBeSent, recordKey);
}

// A copy of the whole queue, so the caller can remove messages from the live one while iterating
// over this.
ProfileCollections::ByBytes<ICA::MessageToBeSent> RoamingProfile::getMessagesToBeSent() const
{
    return collections.messagesToBeSent;
}

// True means that the wanted task is queued, whether it was inserted now or an equal one was there
// before. False means that the key is taken by a different task or by a tombstone, and that the
// given task is discarded.
bool RoamingProfile::addGroupInfoTask(std::unique_ptr<GroupInfoTask> task)
{
    const auto key = task->taskKey();
    if (collections.groupInfoTasks.contains(key, true)) {
        HALMORA_LOG(
            Normal,
            "Group info task with the same id is already in the list of group info tasks, not inserted.");
        // Null when only a tombstone holds the key, which makes the result false.
        const GroupInfoTask* queued = findGroupInfoTask(key);
        return queued && queued->equals(*task);
    }
    collections.groupInfoTasks.insert(key, std::move(task));
    return true;
}

bool RoamingProfile::addGroupInfoTask(const Uri& group, const ICA::MessageToBeSent& okReply,
                                      const ICA::Certificate& memberCertificate,
                                      const ICA::CloudAccounts& memberClouds, FilePermissionType permission)
{
    return addGroupInfoTask(
        std::make_unique<AddUserToGroupTask>(group, okReply, memberCertificate, memberClouds, permission));
}

void RoamingProfile::replaceGroupInfoTask(std::unique_ptr<GroupInfoTask> task)
{
    // Read in a statement of its own: within the call below, the task might be moved away before
    // its key is taken.
    const auto key = task->taskKey();
    collections.groupInfoTasks.replace(key, std::move(task));
}

void RoamingProfile::removeGroupInfoTask(const SecByteBlock& taskKey)
{
    if (!findGroupInfoTask(taskKey)) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_RPGroupInfoTaskNotPresent));
        return;
    }
    collections.groupInfoTasks.erase(taskKey);
    HALMORA_LOG(Normal, "GroupInfoTask removed");
}

// The task still belongs to the map. The pointer must not be used after the task has been erased
// or replaced.
const GroupInfoTask* RoamingProfile::findGroupInfoTask(const SecByteBlock& taskKey) const
{
    return collections.groupInfoTasks.contains(taskKey) ? &*collections.groupInfoTasks.get(taskKey) : nullptr;
}

std::map<SecByteBlock, std::unique_ptr<GroupInfoTask>, BytesLess> RoamingProfile::getGroupInfoTasks() const
{
    std::map<SecByteBlock, std::unique_ptr<GroupInfoTask>, BytesLess> tasks;
    // The tasks are cloned, so the caller owns what he gets, and later changes to the queue don't
    // reach it.
    for (const auto& [key, record] : collections.groupInfoTasks)
        tasks.emplace(key, record.value->clone());
    return tasks;
}

} // namespace Halmora::Facade
