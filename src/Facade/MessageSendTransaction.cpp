// The one place where the sharing work that waits in the profile leaves the machine.

#include "Facade/Outcome.h"
#include "Facade/RoamingProfileTransactions.h"
#include "HighLevel/GroupInfo.h"
#include "ICA/Messages/Invite.h"
#include "ICA/Messages/MessageTimes.h"
#include "ICA/Messages/OK.h"

namespace Halmora::Facade {
namespace {

using HighLevel::GroupInfo;

/// Whether trying again is of no use, given that the group is up to date.
bool isFinal(HalmoraErrorCode code)
{
    switch (code) {
    case HEC_CertificateAgreeKeyIsNull:
    case HEC_CertificateIsNotForAgree:
    case HEC_CertificateKeyIsNotForAgree:
    case HEC_GroupInfoUserNotFound:
    case HEC_GroupInfoCannotDeleteYourself:
    case HEC_GroupInfoNoPermission:
    case HEC_UserIdentityEntryCantInviteWithEditorPerm:
    case HEC_UserIdentityEntryCantAddOwner:
    case HEC_UserIdentityEntryUnknownPermission:
    case HEC_CloudUriDeleted:
    case HEC_CloudUriNeverExisted: return true;
    default: return false;
    }
}

bool lists(const GroupInfo& group, const std::wstring& email)
{
    const std::wstring address = StringHelper::toLowerTrimmed(email);
    return std::ranges::any_of(group.getMembers(), [&](const HighLevel::HalmoraUser& member) {
        return StringHelper::toLowerTrimmed(member.email) == address;
    });
}

/// A removal of someone whom the Caskel doesn't list would report success while the one meant keeps his
/// access, when the address was mistyped. But a task that the profile still queues for him may be a removal
/// whose upload lost its answer, which has to end, or an admission, which the removal follows; and a Caskel
/// that this machine can't read yet can't tell.
std::optional<HalmoraError> refusalOfRemoval(RoamingProfileTransactions& transactions,
                                             const GroupInfoTask& task, const ICanSyncProvider& canSync)
{
    if (task.getType() != GroupInfoTaskType::RemoveUser)
        return std::nullopt;
    const Uri& uri = task.getGroupUri();
    const auto mayBeMember = [&] {
        const auto profile = transactions.profileOwner.readLock();
        const GroupInfoTask* queued = profile->findGroupInfoTask(task.taskKey());
        const auto group = profile->getGroupInfo(uri);
        const GroupApiStatus status = profile->getGroupApiStatus(uri);
        const bool isUnread =
            !group || status == GroupApiStatus::New || status == GroupApiStatus::NewDownloading;
        return isUnread || queued != nullptr || lists(*group, task.getMemberEmail());
    };
    // Another machine may have admitted him since this one last looked.
    if (mayBeMember() || transactions.downloadGroupInfoAt(canSync, uri) != HEC_NoError || mayBeMember())
        return std::nullopt;
    return HALMORA_ERROR(HEC_GroupInfoUserNotFound)
        .addParameter("UserEmail", task.getMemberEmail())
        .addParameter("GroupInfoUri", uri)
        .addParameter("Description", "The Caskel has no member of this address, and nothing was queued");
}

/// One run. It takes its work from the profile before the first upload, so that nothing is acknowledged,
/// applied or sent before the profile that tells of it is safe. Merges and other threads change the profile
/// meanwhile, so it looks again before each item.
class SendRun {
public:
    SendRun(RoamingProfileTransactions& transactions, LowLevel::IMessageService& service,
            const ICanSyncProvider& canSync)
        : transactions(transactions), owner(transactions.profileOwner), service(service), canSync(canSync)
    {
        const auto profile = owner.readLock();
        ownEmail = profile->getEmail();
        handledIds = profile->getHandledMessageIds();
        tasks = profile->getGroupInfoTasks();
        for (const auto& [key, record] : profile->getMessagesToBeSent())
            messageKeys.insert(key);
    }

    /// `download` is the result of bringing the profile up to date.
    MessageTransactionError run(HalmoraErrorCode download)
    {
        transactions.ensureAgreementCredentials();
        storeAndRefresh();
        if (download != HEC_NoError && !hasFailed())
            fail(HALMORA_ERROR_FROM(download));
        if (hasFailed())
            return failures;

        for (const std::uint64_t messageId : handledIds)
            acknowledge(messageId);
        if (hasFailed())
            return failures;

        for (const auto& [key, task] : tasks)
            runTask(key, *task);
        for (const SecByteBlock& key : messageKeys)
            send(key);

        storeAndRefresh();
        if (const auto profile = owner.readLock(); profile->isDirty())
            profile->profileChanged();
        return failures;
    }

private:
    bool hasFailed() const { return failures.code != HEC_NoError; }

    void fail(const HalmoraError& error)
    {
        HALMORA_LOG(Error, error);
        failures.appendChildCopy(error);
    }

    void storeAndRefresh()
    {
        if (canSync.canSync()) {
            transactions.uploadRpIfNeeded(failures);
        } else if (owner.readLock()->isDirty()) {
            // Without an upload, only the file remembers what an acknowledged message brought.
            if (const HalmoraErrorCode result = transactions.saveLocal())
                fail(HALMORA_ERROR_FROM(result));
        }
        transactions.refreshGroupInfos(canSync);
    }

    void acknowledge(std::uint64_t messageId)
    {
        if (const HalmoraErrorCode result = service.setRead(messageId))
            fail(HALMORA_ERROR_FROM(result));
        else
            owner.writeLock()->removeHandledMessageId(messageId);
    }

    /// `key` is the one that the task is queued under.
    void runTask(const SecByteBlock& key, const GroupInfoTask& task)
    {
        const Uri& uri = task.getGroupUri();
        if (!isStillDue(key, task))
            return;
        if (wasDoneElsewhere(task))
            return dequeue(key, task, *owner.writeLock());
        if (hasExpired(task))
            return drop(key, task, HALMORA_ERROR(HEC_MessageServerNotValidAfter));
        if (!owner.readLock()->hasGroup(uri))
            return drop(key, task, HALMORA_ERROR(HEC_GroupInfoDoesntExist));
        if (const auto group = downloadedGroup(uri))
            applyTask(key, task, *group);
    }

    bool isStillDue(const SecByteBlock& key, const GroupInfoTask& task)
    {
        const auto profile = owner.readLock();
        const GroupInfoTask* queued = profile->findGroupInfoTask(key);
        if (!queued || queued->equals(task))
            return queued != nullptr;

        // Another machine's task for this member has won the merge. Two that admit him come to the same.
        if (!task.hasMessageToBeSent() || !queued->hasMessageToBeSent())
            reportTaskFailure(task, HALMORA_ERROR(HEC_MergeableMapImmutableObjectCannotBeReset));
        return false;
    }

    /// Two machines may each make a task of one Request. The OK shows that the member was admitted, and he
    /// may have been removed since.
    bool wasDoneElsewhere(const GroupInfoTask& task) const
    {
        if (!task.hasMessageToBeSent())
            return false;
        const SecByteBlock reply = task.getMessageToBeSent().getRecordKey();
        const auto profile = owner.readLock();
        return profile->isMessageQueued(reply) || profile->isMessageSent(reply);
    }

    /// The invitee turns away a confirmation that comes too late, and by then the mark of a withdrawal on
    /// another machine may have been erased: a machine that was away that long admits nobody on it.
    static bool hasExpired(const GroupInfoTask& task)
    {
        return task.hasMessageToBeSent() &&
               ICA::isTooLate(ASN1::currentTime(),
                              task.getMessageToBeSent().message.getUnsignedMessage().notAfter);
    }

    std::shared_ptr<GroupInfo> downloadedGroup(const Uri& uri)
    {
        if (!owner.readLock()->getGroupInfo(uri))
            transactions.refreshGroupInfos(canSync);

        const auto profile = owner.readLock();
        const GroupApiStatus status = profile->getGroupApiStatus(uri);
        const bool isNew = status == GroupApiStatus::New || status == GroupApiStatus::NewDownloading;
        return isNew ? nullptr : profile->getGroupInfo(uri);
    }

    void applyTask(const SecByteBlock& key, const GroupInfoTask& task, GroupInfo& group)
    {
        const auto apply = [&] { return outcomeOf([&] { return task.apply(group, canSync); }); };
        HalmoraError outcome = apply();
        if (isFinal(outcome.code)) {
            // The refusal may rest on a list of members that another machine has changed since.
            const DownloadResult news = downloadOnce(group);
            if (news == DownloadResult::Failed)
                return reportTaskFailure(task, outcome);
            if (news == DownloadResult::Downloaded)
                outcome = apply();
        }

        if (outcome.code == HEC_NoError)
            finish(key, task);
        else if (isFinal(outcome.code))
            drop(key, task, outcome);
        else
            reportTaskFailure(task, outcome);
    }

    DownloadResult downloadOnce(GroupInfo& group)
    {
        DownloadResult result = DownloadResult::Failed;
        outcomeOf([&] {
            result = group.downloadLocked(canSync);
            return HEC_NoError;
        });
        return result;
    }

    void finish(const SecByteBlock& key, const GroupInfoTask& task)
    {
        std::optional<RemoveFromGroupTask> undo;
        {
            const auto profile = owner.writeLock();
            if (!task.hasMessageToBeSent()) {
                dequeue(key, task, *profile);
                return;
            }
            if (!wasWithdrawn(key, task, *profile)) {
                const ICA::MessageToBeSent& reply = task.getMessageToBeSent();
                profile->addMessageToBeSent(reply);
                messageKeys.insert(reply.getRecordKey());
                dequeue(key, task, *profile);
                return;
            }
            dequeue(key, task, *profile);
        }
        removeAgain(task.getGroupUri(), task.getMemberEmail());
    }

    /// The user may withdraw an invitation while its invitee is being admitted, here or on another machine.
    /// Here no admission holds the key then, and no machine has queued the reply that tells of one; there the
    /// withdrawal leaves a mark.
    static bool wasWithdrawn(const SecByteBlock& key, const GroupInfoTask& task,
                             const RoamingProfile& profile)
    {
        if (profile.isWithdrawnAdmission(task))
            return true;
        const GroupInfoTask* queued = profile.findGroupInfoTask(key);
        const SecByteBlock reply = task.getMessageToBeSent().getRecordKey();
        return !(queued && queued->hasMessageToBeSent()) && !profile.isMessageQueued(reply) &&
               !profile.isMessageSent(reply);
    }

    /// For a member whose admission landed after his invitation was withdrawn.
    void removeAgain(const Uri& group, const std::wstring& email)
    {
        const RemoveFromGroupTask undo(group, email);
        {
            // Whatever else holds the key now has the last word, and runs next time.
            const auto profile = owner.writeLock();
            if (profile->findGroupInfoTask(undo.taskKey()))
                return;
            profile->replaceGroupInfoTask(undo.clone());
        }
        HALMORA_LOG(Warning, "The invitation of ", email,
                    " was withdrawn while he was being admitted, so he is removed again.");
        runTask(undo.taskKey(), undo);
    }

    void drop(const SecByteBlock& key, const GroupInfoTask& task, const HalmoraError& reason)
    {
        reportTaskFailure(task, reason);
        dequeue(key, task, *owner.writeLock());
    }

    /// While the task was being applied, another may have taken its place.
    static void dequeue(const SecByteBlock& key, const GroupInfoTask& task, RoamingProfile& profile)
    {
        if (const GroupInfoTask* queued = profile.findGroupInfoTask(key); queued && queued->equals(task))
            profile.removeGroupInfoTask(key);
    }

    void reportTaskFailure(const GroupInfoTask& task, HalmoraError cause)
    {
        cause.addParameter("GroupInfo URI", task.getGroupUri());
        auto error = HALMORA_ERROR(HEC_RPGroupInfoTaskExecutionFailed).setChild(cause);
        if (cause.code != HEC_GroupInfoNoPermission)
            return fail(error);

        error.addParameter(
            "AdditionalDescription",
            "Maybe the current user's permission was changed or the user was kicked from the group "
            "or another user invited the invitee with greater permission.");
        HALMORA_LOG(Warning, error);
        failures.appendChildCopy(error);
    }

    /// Sends what is queued under the key now. Two machines that accept one invitation each queue a Request
    /// under its key, and the one that the merge kept is the one whose keys the profile holds. No merge may
    /// replace it during the delivery, or the other machine's would count as sent.
    void send(const SecByteBlock& key)
    {
        if (mayGoOut(key))
            transactions.withoutExchanges([&] { sendQueued(key); });
    }

    /// An Invite goes out only for a Caskel that the profile holds, and an OK only while the invitation that
    /// it answers stands on every machine of the user.
    bool mayGoOut(const SecByteBlock& key)
    {
        const std::optional<ICA::MessageToBeSent> queued = owner.readLock()->findMessageToBeSent(key);
        if (!queued)
            return false;
        const ICA::UnsignedMessage& message = queued->message.getUnsignedMessage();
        if (const auto* invite = dynamic_cast<const ICA::Invite*>(&message))
            return mayInviteTo(key, *invite);
        if (const auto* ok = dynamic_cast<const ICA::OK*>(&message))
            return mayConfirm(key, *ok);
        return true;
    }

    bool mayInviteTo(const SecByteBlock& key, const ICA::Invite& invite)
    {
        const auto profile = owner.writeLock();
        if (invite.additionalData && profile->hasGroup(invite.additionalData->groupUri))
            return true;
        HALMORA_LOG(Warning, "The Caskel to which ", invite.recipientEmail,
                    " was invited is gone, so the invitation is dropped.");
        profile->removeMessageToBeSent(key);
        profile->removePendingSentInvitation(invite.exchangeId);
        return false;
    }

    /// Another machine may have withdrawn the invitation since the run began.
    bool mayConfirm(const SecByteBlock& key, const ICA::OK& ok)
    {
        if (!isUpToDate) {
            if (const HalmoraErrorCode result = transactions.downloadAndMerge()) {
                fail(HALMORA_ERROR_FROM(result));
                return false;
            }
            isUpToDate = true;
        }
        {
            const auto profile = owner.writeLock();
            if (!profile->wasWithdrawn(ok.exchangeId))
                return true;
            profile->removeMessageToBeSent(key);
        }
        if (ok.additionalData)
            removeAgain(ok.additionalData->groupUri, ok.recipientEmail);
        return false;
    }

    void sendQueued(const SecByteBlock& key)
    {
        const std::optional<ICA::MessageToBeSent> queued = owner.readLock()->findMessageToBeSent(key);
        if (!queued)
            return;
        const ICA::MessageToBeSent& message = *queued;
        if (owner.readLock()->isMessageSent(key))
            return owner.writeLock()->removeMessageToBeSent(key);

        const HalmoraErrorCode result = deliver(message);
        if (result == HEC_NoError) {
            const auto profile = owner.writeLock();
            profile->removeMessageToBeSent(key);
            profile->markMessageSent(key);
        } else if (result == HEC_LowLevelInvalidEmailAddress) {
            fail(HALMORA_ERROR_FROM(result).addParameter("RecipientEmail", message.getRecipientEmail()));
            owner.writeLock()->dropUndeliverableMessage(message);
        } else {
            failures.appendChildCopy(HALMORA_ERROR_FROM(result));
        }
    }

    HalmoraErrorCode deliver(const ICA::MessageToBeSent& message)
    {
        const std::wstring& recipient = message.getRecipientEmail();
        const std::uint64_t answered = message.getReplyToMessageId();
        switch (message.getMessageType()) {
        case ICA::MT_Invite: return service.sendInvite(ownEmail, recipient, message.encodedMessage);
        case ICA::MT_Request:
            return service.replyToInvite(answered, ownEmail, recipient, message.encodedMessage);
        case ICA::MT_OK: return service.replyToRequest(answered, ownEmail, recipient, message.encodedMessage);
        }
        return HEC_MessageTypeUnknown;
    }

    RoamingProfileTransactions& transactions;
    const ProfileOwner& owner;
    LowLevel::IMessageService& service;
    const ICanSyncProvider& canSync;

    std::wstring ownEmail;
    std::set<std::uint64_t> handledIds;
    std::map<SecByteBlock, std::unique_ptr<GroupInfoTask>, BytesLess> tasks;
    std::set<SecByteBlock, BytesLess> messageKeys;
    MessageTransactionError failures = HALMORA_ERROR(HEC_MessageTransactionError);
    /// Whether the profile was downloaded after every admission of this run.
    bool isUpToDate = false;
};

} // namespace

MessageTransactionError RoamingProfileTransactions::messageSendTransaction(LowLevel::IMessageService& service,
                                                                           const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const std::lock_guard oneRun(sendMutex);
    // Another machine may have done or withdrawn what is queued here.
    const bool hasQueuedWork = profileOwner.readLock()->hasQueuedWork();
    const HalmoraErrorCode download = hasQueuedWork ? downloadAndMerge() : HEC_NoError;
    return SendRun(*this, service, canSync).run(download);
}

HalmoraErrorCode RoamingProfileTransactions::withdrawInvitation(const Uri& group, const std::wstring& email,
                                                                const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    if (profileOwner.writeLock()->removePendingUser(group, email)) {
        // A run that is admitting him meanwhile sees the withdrawal as it finishes, and removes him again.
        const std::lock_guard runsBefore(sendMutex);
    }
    if (const HalmoraErrorCode failure = upload())
        return failure;

    // Once the withdrawal is on the service, a run on another machine sees it before it confirms an
    // admission, and removes him again. What landed before may have been confirmed already.
    if (const HalmoraErrorCode failure = downloadGroupInfoAt(canSync, group);
        failure != HEC_NoError && failure != HEC_GroupInfoDoesntExist)
        return failure;
    const auto groupInfo = profileOwner.readLock()->getGroupInfo(group);
    if (groupInfo && lists(*groupInfo, email)) {
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_GroupInfoUserAlreadyExists)
                                 .addParameter("UserEmail", email)
                                 .addParameter("GroupInfoUri", group)
                                 .addParameter("Description", "The invitation was withdrawn too late."));
        return HEC_GroupInfoUserAlreadyExists;
    }
    return HEC_NoError;
}

HalmoraErrorCode RoamingProfileTransactions::runGroupInfoTask(const GroupInfoTask& task,
                                                              LowLevel::IMessageService& service,
                                                              const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const std::lock_guard oneRun(sendMutex);
    const HalmoraErrorCode download = downloadAndMerge();
    if (const auto refusal = refusalOfRemoval(*this, task, canSync)) {
        HALMORA_LOG(Warning, *refusal);
        return refusal->code;
    }
    const auto queue = [&] { return profileOwner.writeLock()->addGroupInfoTask(task.clone()); };
    if (!queue()) {
        SendRun(*this, service, canSync).run(download);
        if (!queue())
            return HEC_MergeableMapImmutableObjectCannotBeReset;
    }
    return SendRun(*this, service, canSync).run(download).code;
}

} // namespace Halmora::Facade
