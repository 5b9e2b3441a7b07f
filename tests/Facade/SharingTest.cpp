/*
 * Plays sharing scenarios between simulated machines of Ann and Bob that exchange profiles, groups
 * and messages through one Simulation. An invitation goes out with the inviter's send, is taken in
 * by the invitee's handleMessages, answered by accept and send, and turned into membership when a
 * machine of Ann's handles the answer. The tests arm failures or callbacks on uploads, downloads,
 * sends and acknowledgements before the call that is to meet them, then compare members, queued
 * work and unread messages. An armed step is used up by one call, so the number and order of
 * service calls within a run matter here.
 */
#include "HighLevel/GroupInfoState.h"
#include "ICA/Messages/MessageTimes.h"
#include "support/Facade/UserMachine.h"

#include <thread>

namespace Halmora::Testing {
namespace {

using namespace Facade;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Members = UserMachine::Members;

// Stands before the reason of a task that was dropped, so four dropped tasks give eight entries in
// causesOf. It stands alone when a Request finds another task in its way.
constexpr HalmoraErrorCode taskFailed = HEC_RPGroupInfoTaskExecutionFailed;

/// Ann has two machines and a Caskel; Bob has one machine.
class Sharing : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so the desktop has already created the group
    // when the laptop fetches the profile. Bob's machine is not caught up here.
    Sharing() { laptop.catchUp(); }

    /// Leaves Bob's Request in Ann's box.
    void inviteAndAccept()
    {
        // No permission is named, and the tests that build on this expect Bob to come in as
        // FPT_Editor. A failed ASSERT leaves only this helper, and the calling test runs on.
        desktop.invite(group, bob);
        ASSERT_EQ(desktop.send().code, HEC_NoError);
        ASSERT_EQ(bobs.handleMessages().code, HEC_NoError);
        bobs.accept();
        ASSERT_EQ(bobs.send().code, HEC_NoError);
    }

    // Puts a task in the profile without carrying it out, which is left to a later send or
    // handleMessages. The profile gets a clone, so callers can pass a temporary. The key must be
    // free, or the assertion fails.
    static void queue(UserMachine& machine, const GroupInfoTask& task)
    {
        ASSERT_TRUE(machine.write()->addGroupInfoTask(task.clone()));
    }
    // Looks at the first request alone, so it suits tests with a single open exchange. With none
    // listed, at(0) throws and the test fails.
    static ShareRequestStatus requestStatus(const UserMachine& machine)
    {
        return machine.read()->listShareRequests().at(0).status;
    }
    static Members withBobAs(FilePermissionType permission) { return {{ann, FPT_Owner}, {bob, permission}}; }

    // Members are built in this order and destroyed in reverse: the machines are constructed from
    // the simulation, and group needs a working desktop. Moving group above desktop would use a
    // machine that does not exist yet.
    Simulation simulation;
    UserMachine desktop{simulation, ann};
    UserMachine laptop{simulation, ann};
    UserMachine bobs{simulation, bob};
    const Uri group = desktop.createCaskel();
    const Members annAlone{{ann, FPT_Owner}};
};

// Takes one Caskel through invitation, admission, change of permission and removal, with a failure
// at nearly every stage, and ends by comparing Ann's machines with one that starts from nothing.
TEST_F(Sharing, TwoMachinesEndEqualWithEveryKeyWhateverFailsInBetween)
{
    // Each machine makes a key of its own and a Caskel for it, before it hears of the other's.
    for (UserMachine* machine : {&desktop, &laptop})
        machine->write()->addAgreementCredentials(
            newAgreementCredentials(machine->user, {ICA::KeyType::RSA4096, 0}));
    // Armed twice so that two uploads in a row fail. The new Caskel has to outlast the restart
    // below and reach the service with a later upload.
    laptop.profiles->uploads.failOnce(offline);
    laptop.profiles->uploads.failOnce(offline);
    const Uri work = laptop.createCaskel(L"Work");
    const Uri photos = desktop.createCaskel(L"Photos");

    laptop.restart();
    // After the restart the laptop loads its groups again before it invites anyone to one of them.
    laptop->refreshGroupInfos(laptop.canSync);
    laptop.invite(work, bob, FPT_Reader);
    // The profile gets through but the message does not, so the invitation stays queued. The
    // laptop's next send delivers it, and Bob's count of one shows that it went out once.
    laptop.messages.sends.failOnce(offline);
    EXPECT_THAT(causesOf(laptop.send()), ElementsAre(offline));
    desktop.catchUp();
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_EQ(laptop.send().code, HEC_NoError);
    EXPECT_EQ(bobs.messages.unreadCount(), 1U);

    // The Invite must not be acknowledged before the profile that records it is uploaded.
    // Otherwise the restarted machine would find an empty box and Bob would have nothing to
    // accept.
    bobs.profiles->uploads.failOnce(offline);
    EXPECT_NE(bobs.handleMessages().code, HEC_NoError);
    bobs.restart();
    EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
    bobs.accept();
    EXPECT_EQ(bobs.send().code, HEC_NoError);

    // The desktop crashes with the task that admits Bob still queued, and the laptop carries it out.
    desktop.profiles->uploads.loseNextAnswer();
    EXPECT_NE(desktop.handleMessages().code, HEC_NoError);
    desktop.restart();
    laptop.catchUp();
    // The desktop's upload lands just ahead of the laptop's, so the laptop has to merge and try
    // again within the same send.
    laptop.profiles->uploads.beforeNext([this] { desktop.uploadSomething(); });
    EXPECT_EQ(laptop.send().code, HEC_NoError);
    EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
    EXPECT_EQ(bobs.members(work), withBobAs(FPT_Reader));

    desktop.catchUp();
    EXPECT_EQ(desktop.members(work), withBobAs(FPT_Reader));
    EXPECT_EQ(desktop.run(ChangeGroupPermissionTask(work, {bob, FPT_Editor})), HEC_NoError);
    EXPECT_EQ(bobs.members(work), withBobAs(FPT_Editor));

    // The laptop's group is out of date, so its first attempt meets a conflict.
    EXPECT_EQ(laptop.run(RemoveFromGroupTask(work, bob)), HEC_MessageTransactionError);
    // The removal outlived the conflict in the queue, and this run completes it without being
    // asked for it again.
    EXPECT_EQ(laptop.send().code, HEC_NoError);
    EXPECT_EQ(desktop.members(work), annAlone);
    // Bob still lists the Caskel but can no longer download it. He has to leave it himself, which
    // the next step does.
    EXPECT_EQ(bobs->downloadGroupInfoAt(bobs.canSync, work), HEC_RPGroupInfoDownloadError);

    EXPECT_EQ(bobs->leaveCaskel(work), HEC_NoError);
    desktop.profiles->uploads.failOnce(offline);
    EXPECT_EQ(desktop->deleteCaskel(group), HEC_RPNetworkError);
    // The deletion is known to the desktop alone so far. This upload makes the service's profile
    // newer, so the deletion also has to survive the merge in the desktop's next send.
    laptop.uploadSomething();
    EXPECT_EQ(desktop.send().code, HEC_NoError);

    laptop.catchUp();
    EXPECT_EQ(laptop.send().code, HEC_NoError);
    desktop.catchUp();
    // Holds nothing but what the service gave it, so a match with its record shows that the other
    // two keep no leftovers of the failures above.
    UserMachine fresh(simulation, ann);
    fresh.catchUp();
    for (UserMachine* machine : {&desktop, &laptop, &fresh}) {
        EXPECT_EQ(machine->record(), fresh.record());
        EXPECT_FALSE(machine->read()->hasQueuedWork());
        EXPECT_THAT(machine->read()->getGroupUris(), UnorderedElementsAre(work, photos));
        // Bob stays a friend although he was removed from the Caskel.
        EXPECT_THAT(machine->read()->getFriendEmails(), ElementsAre(bob));
        EXPECT_EQ(machine->members(work), annAlone);
        EXPECT_EQ(machine->members(photos), annAlone);
    }
    EXPECT_THAT(bobs.read()->getGroupUris(), IsEmpty());
}

TEST_F(Sharing, AsksNoServiceWhenNothingIsToBeDone)
{
    // The fixture has already made calls, so the test compares the sum before and after instead of
    // expecting zero. An empty box must cost neither an upload nor a download.
    const int calls = desktop.profiles->uploads.calls() + desktop.profiles->downloads.calls();
    EXPECT_EQ(desktop.handleMessages().code, HEC_NoError);
    EXPECT_EQ(desktop.profiles->uploads.calls() + desktop.profiles->downloads.calls(), calls);
}

TEST_F(Sharing, TellsTheInviteeHowFarHisAnswerHasCome)
{
    desktop.invite(group, bob);
    desktop.send();
    bobs.handleMessages();
    EXPECT_EQ(requestStatus(bobs), ShareRequestStatus::Received);
    bobs.accept();
    EXPECT_EQ(requestStatus(bobs), ShareRequestStatus::NotUploaded);

    // Nothing leaves before the profile that tells of it is safe.
    bobs.profiles->uploads.failOnce(offline);
    // A failed upload is reported as two causes, the upload itself and then the network error
    // behind it.
    EXPECT_THAT(causesOf(bobs.send()), ElementsAre(HEC_RPUploadError, HEC_RPNetworkError));
    EXPECT_EQ(bobs.messages.sends.calls(), 0);

    // Now the upload succeeds and the send fails, which moves the request from NotUploaded to
    // AnswerQueued. The next send has only the message left to deliver and ends in AnswerSent.
    bobs.messages.sends.failOnce(offline);
    bobs.send();
    EXPECT_EQ(requestStatus(bobs), ShareRequestStatus::AnswerQueued);
    bobs.send();
    EXPECT_EQ(requestStatus(bobs), ShareRequestStatus::AnswerSent);
}

TEST_F(Sharing, DropsAMessageToAnInvalidAddress)
{
    desktop.invite(group, bob);
    // Unlike offline, which leaves a message queued for another attempt, this error can't pass
    // with time. The message has to go, or it would fail again in each later send.
    desktop.messages.sends.failOnce(HEC_LowLevelInvalidEmailAddress);
    EXPECT_THAT(causesOf(desktop.send()), ElementsAre(HEC_LowLevelInvalidEmailAddress));
    EXPECT_FALSE(desktop.read()->hasQueuedWork());
}

TEST_F(Sharing, QueuesAMessageOverItsTombstoneButSendsItOnce)
{
    desktop.invite(group, bob);
    // Copied out before the send takes it from the queue, so that the very same message can be
    // added again afterwards.
    const ICA::MessageToBeSent message = desktop.read()->getMessagesToBeSent().begin()->second.value;
    // Arms the upload failure only once the message is on its way. The upload ahead of the send
    // succeeds, and the one that would record the message as sent fails.
    desktop.messages.sends.beforeNext([this] { desktop.profiles->uploads.failOnce(offline); });
    desktop.send();

    desktop.write()->addMessageToBeSent(message);
    // Adding the message again counts as queued work, yet the next send clears it without a second
    // delivery: Bob's count stays at one.
    EXPECT_TRUE(desktop.read()->hasQueuedWork());
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_FALSE(desktop.read()->hasQueuedWork());
    EXPECT_EQ(bobs.messages.unreadCount(), 1U);
}

TEST_F(Sharing, SendsNoInvitationThatWasWithdrawn)
{
    desktop.invite(group, bob);
    desktop->upload();
    laptop.catchUp();
    laptop.write()->removePendingUser(group, bob);
    laptop->upload();

    // The laptop's withdrawal is on the service, but the desktop can't fetch it. Its send has to
    // stop there, since the invitation it still holds may no longer stand.
    desktop.profiles->downloads.failOnce(offline);
    EXPECT_THAT(causesOf(desktop.send()), ElementsAre(HEC_RPNetworkError));
    EXPECT_EQ(desktop.send().code, HEC_NoError);

    desktop.invite(group, bob);
    // This time the withdrawal comes from the same machine, in the middle of a send. What goes out
    // must be decided after the upload, not from a list taken when the run began.
    desktop.profiles->uploads.beforeNext([this] { desktop.write()->removePendingUser(group, bob); });
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
}

TEST_F(Sharing, SendsNoInvitationThatWasWithdrawnAfterAnUploadWhoseAnswerWasLost)
{
    desktop.invite(group, bob);
    // The service now holds the invitation, while the desktop can't tell whether its upload
    // arrived.
    desktop.profiles->uploads.loseNextAnswer();
    ASSERT_NE(desktop.send().code, HEC_NoError);
    desktop.write()->removePendingUser(group, bob);
    // With this failure the withdrawal exists on the desktop alone. It has to survive the restart
    // and win over the service's copy, which still has the invitation.
    desktop.profiles->uploads.failOnce(offline);
    ASSERT_EQ(desktop->upload(), HEC_RPNetworkError);

    desktop.restart();
    desktop.catchUp();
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_THAT(desktop.read()->getAllPendingInvitees(), IsEmpty());
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
}

TEST_F(Sharing, SendsAnInvitationOnceFromSeveralThreads)
{
    desktop.invite(group, bob);
    {
        const auto send = [this] { EXPECT_EQ(desktop.send().code, HEC_NoError); };
        // The threads join when the array is destroyed at the end of this block, so the count
        // below is read after all three sends are done. The lambda is declared first and outlives
        // them.
        const std::jthread threads[] = {std::jthread(send), std::jthread(send), std::jthread(send)};
    }
    EXPECT_EQ(bobs.messages.unreadCount(), 1U);
}

TEST_F(Sharing, DoesNotReadmitARemovedMemberFromAStaleTask)
{
    inviteAndAccept();
    // The failed acknowledgement ends the run after the profile with the admission task was
    // uploaded but before the task was carried out. That is how the laptop comes to hold a copy of
    // it.
    desktop.messages.acknowledgements.failOnce(offline);
    EXPECT_THAT(causesOf(desktop.handleMessages()), ElementsAre(HEC_MessageTransactionError, offline));
    laptop.catchUp();
    ASSERT_EQ(laptop.read()->getGroupInfoTasks().size(), 1U);

    // The task's key is taken, so this first admits Bob.
    EXPECT_EQ(desktop.run(RemoveFromGroupTask(group, bob)), HEC_NoError);
    EXPECT_EQ(laptop.members(group), annAlone);
    // The laptop still has its copy of the admission, which the desktop has since carried out and
    // followed by a removal. Running it again would bring Bob back.
    EXPECT_EQ(laptop.send().code, HEC_NoError);
    EXPECT_EQ(laptop.members(group), annAlone);
}

TEST_F(Sharing, LetsARemovalUnderAnotherSpellingWaitForTheQueuedAdmission)
{
    inviteAndAccept();
    desktop.messages.acknowledgements.failOnce(offline);
    ASSERT_NE(desktop.handleMessages().code, HEC_NoError);
    ASSERT_EQ(desktop.read()->getGroupInfoTasks().size(), 1U);

    // The leading space and the capitals must not yield a key of their own. The removal has to
    // meet the queued admission under the same key and follow it; otherwise the two could run in
    // the wrong order and leave Bob in.
    EXPECT_EQ(desktop.run(RemoveFromGroupTask(group, L" BOB@Example.com")), HEC_NoError);
    EXPECT_EQ(desktop.members(group), annAlone);
    EXPECT_FALSE(desktop.read()->hasQueuedWork());
}

TEST_F(Sharing, RunsATaskThatAnOlderBuildKeyedUnderTheSpellingOfItsAddress)
{
    desktop.share(group, bobs);
    // Such a build keyed a task by the address as the user typed it.
    RoamingProfile older;
    // Encoding and decoding serves as a deep copy, so the changes below leave the desktop's own
    // profile alone until the merge.
    ASN1::fromDer(ASN1::toDer(*desktop.read()), older);
    ASSERT_TRUE(older.addGroupInfoTask(std::make_unique<ChangeGroupPermissionTask>(
        group, FilePermissionPair{L"Bob@Example.com", FPT_Reader})));
    const SecByteBlock encoded = ASN1::toDer(older);
    std::string der(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    const std::string key = StringHelper::toUtf8(group.toString() + bob);
    const auto at = der.find(key);
    ASSERT_NE(at, std::string::npos);
    // DER writes a length ahead of each content, so the patch must not change the number of bytes.
    // The two spellings may differ in case only; a longer address would make the lengths around it
    // wrong.
    der.replace(at, key.size(), StringHelper::toUtf8(group.toString() + L"Bob@Example.com"));
    ASN1::fromDer(toBytes(der), older);
    desktop.write()->mergeFrom(older);
    // The merge has to take the task in once, whatever the spelling of its key. The send below
    // must then both carry it out and clear it under that key.
    ASSERT_EQ(desktop.read()->getGroupInfoTasks().size(), 1U);

    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_EQ(desktop.members(group), withBobAs(FPT_Reader));
    EXPECT_FALSE(desktop.read()->hasQueuedWork());
}

TEST_F(Sharing, DoesNotReadmitARemovedMemberFromATaskThatWasNeverUploaded)
{
    inviteAndAccept();
    // The admission task stays on the desktop and never reaches the service, so the laptop can't
    // know of it when it admits and removes Bob by itself.
    desktop.profiles->uploads.failOnce(offline);
    ASSERT_NE(desktop.handleMessages().code, HEC_NoError);

    // The Request is still unread, so the laptop makes a task of its own.
    ASSERT_EQ(laptop.handleMessages().code, HEC_NoError);
    ASSERT_EQ(laptop.run(RemoveFromGroupTask(group, bob)), HEC_NoError);

    desktop.restart();
    desktop.catchUp();
    ASSERT_EQ(desktop.members(group), annAlone);
    // Dropping the outdated task is not an error, and nothing of it may stay queued.
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_EQ(desktop.members(group), annAlone);
    EXPECT_FALSE(desktop.read()->hasQueuedWork());
}

TEST_F(Sharing, SendsTheAnswerThatTheMergedProfileKeepsWhenTwoMachinesAcceptOneInvitation)
{
    UserMachine bobsOther(simulation, bob);
    desktop.invite(group, bob);
    ASSERT_EQ(desktop.send().code, HEC_NoError);
    ASSERT_EQ(bobs.handleMessages().code, HEC_NoError);
    bobsOther.catchUp();
    bobs.accept();
    bobsOther.accept();

    // The other machine's answer reaches the service, unsent, while this run is on its way.
    bobs.profiles->uploads.beforeNext([&] {
        bobsOther.messages.sends.failOnce(offline);
        bobsOther.send();
    });
    EXPECT_EQ(bobs.send().code, HEC_NoError);
    EXPECT_EQ(desktop.handleMessages().code, HEC_NoError);
    // Ann's confirmation fits one answer. Had bobs sent an answer other than the one the merged
    // profile keeps, the confirmation would find no match here.
    EXPECT_THAT(causesOf(bobs.handleMessages()), IsEmpty());
    EXPECT_THAT(bobs.read()->getGroupUris(), ElementsAre(group));
    EXPECT_EQ(bobs.members(group), withBobAs(FPT_Editor));
}

TEST_F(Sharing, DropsTasksThatCanNeverSucceedAndGoesOn)
{
    desktop.share(group, bobs);
    // Each of these four tasks fails for a different lasting reason: Ann removing herself, an
    // unknown permission, someone who is no member, and a group that doesn't exist. One failure
    // must not keep the others from being tried.
    queue(desktop, RemoveFromGroupTask(group, ann));
    queue(desktop, ChangeGroupPermissionTask(group, {bob, FilePermissionType{9}}));
    queue(desktop, ChangeGroupPermissionTask(group, {L"nobody@example.com", FPT_Reader}));
    queue(desktop, RemoveFromGroupTask(Uri(L"zzz://left/long/ago"), bob));
    EXPECT_THAT(causesOf(desktop.send()),
                ElementsAre(taskFailed, HEC_GroupInfoCannotDeleteYourself, taskFailed,
                            HEC_UserIdentityEntryUnknownPermission, taskFailed, HEC_GroupInfoUserNotFound,
                            taskFailed, HEC_GroupInfoDoesntExist));
    EXPECT_FALSE(desktop.read()->hasQueuedWork());

    // Bob came in as an editor and may not remove Ann. His task is dropped too, so it doesn't fail
    // anew in each later send.
    EXPECT_EQ(bobs.run(RemoveFromGroupTask(group, ann)), HEC_MessageTransactionError);
    EXPECT_FALSE(bobs.read()->hasQueuedWork());
}

TEST_F(Sharing, DoesNotDropATaskOverAnOutdatedListOfMembers)
{
    desktop.share(group, bobs);
    // The laptop last caught up before Bob joined, so its own list has Ann alone. Judged by that
    // list the task would end in HEC_GroupInfoUserNotFound; it needs the current group first.
    EXPECT_EQ(laptop.run(ChangeGroupPermissionTask(group, {bob, FPT_Reader})), HEC_NoError);
    EXPECT_EQ(bobs.members(group), withBobAs(FPT_Reader));
}

TEST_F(Sharing, KeepsATaskUntilItsGroupIsDownloaded)
{
    desktop.share(group, bobs);
    UserMachine fresh(simulation, ann);
    fresh.canSync.canSyncFlag = false;
    // No error here means that the task was accepted and waits, as the machine may not sync yet.
    // The second task is for the same group and address, and is refused because that key is taken.
    EXPECT_EQ(fresh.run(RemoveFromGroupTask(group, bob)), HEC_NoError);
    EXPECT_EQ(fresh.run(ChangeGroupPermissionTask(group, {bob, FPT_Reader})),
              HEC_MergeableMapImmutableObjectCannotBeReset);

    fresh.canSync.canSyncFlag = true;
    fresh.restart();
    // The waiting removal survived the restart and is carried out now. Bob ends up outside, not as
    // a reader, since the refused task left no trace.
    EXPECT_EQ(fresh.send().code, HEC_NoError);
    EXPECT_EQ(desktop.members(group), annAlone);
}

TEST_F(Sharing, SaysWhenAnotherMachinesTaskHasDisplacedOurs)
{
    desktop.share(group, bobs);
    // The laptop's removal reaches the service first under the same key, and the merge keeps it
    // instead of the desktop's task. The caller has to hear of it, or he would take Bob for a
    // manager.
    desktop.profiles->uploads.beforeNext([this] {
        queue(laptop, RemoveFromGroupTask(group, bob));
        laptop->upload();
    });
    EXPECT_EQ(desktop.run(ChangeGroupPermissionTask(group, {bob, FPT_Manager})), HEC_MessageTransactionError);
    // The desktop now carries out the laptop's task, which it got through the merge.
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_EQ(desktop.members(group), annAlone);
}

TEST_F(Sharing, LeavesARequestUnreadWhileTheProfileMayBeOutOfDate)
{
    inviteAndAccept();
    // The laptop last caught up before Bob was invited, and now it can't fetch. It finds no
    // invitation for his Request, but that may be due to its old profile, so the Request stays in
    // the box for the next call.
    laptop.profiles->downloads.failOnce(offline);
    EXPECT_THAT(causesOf(laptop.handleMessages()),
                ElementsAre(HEC_MessageNoCorrespondingSentInvitationFound));
    EXPECT_EQ(laptop.messages.unreadCount(), 1U);

    EXPECT_EQ(laptop.handleMessages().code, HEC_NoError);
    EXPECT_EQ(laptop.members(group), withBobAs(FPT_Editor));
    EXPECT_EQ(laptop.messages.unreadCount(), 0U);
}

TEST_F(Sharing, AdmitsNobodyOnAnInvitationThatMayHaveBeenWithdrawn)
{
    inviteAndAccept();
    laptop.catchUp();
    laptop.write()->removePendingUser(group, bob);
    laptop->upload();

    // The opposite case to the test above: the desktop does have the invitation, but can't learn
    // that the laptop withdrew it. It must not admit Bob on what it holds.
    desktop.profiles->downloads.failOnce(offline);
    EXPECT_THAT(causesOf(desktop.handleMessages()), ElementsAre(HEC_RPNetworkError));
    EXPECT_EQ(desktop.messages.unreadCount(), 1U);

    // With the withdrawal fetched, the Request is taken out of the box and admits nobody.
    desktop.handleMessages();
    EXPECT_EQ(desktop.members(group), annAlone);
    EXPECT_EQ(desktop.messages.unreadCount(), 0U);
}

TEST_F(Sharing, LeavesARequestUnreadWhileAnotherTaskIsInItsWay)
{
    inviteAndAccept();
    // Bob is no member yet, but this removal holds the key that his admission needs. The Request
    // and the pending invitation must both be kept, or Bob's answer would be lost.
    queue(desktop, RemoveFromGroupTask(group, bob));
    EXPECT_THAT(causesOf(desktop.handleMessages()), ElementsAre(taskFailed));
    EXPECT_EQ(desktop.read()->getAllPendingInvitees().size(), 1U);

    // The earlier run cleared the removal from the queue, so the key is free and the same Request
    // goes through.
    EXPECT_EQ(desktop.handleMessages().code, HEC_NoError);
    EXPECT_EQ(desktop.members(group), withBobAs(FPT_Editor));
}

TEST_F(Sharing, DoesNotBringADeclinedInvitationBack)
{
    desktop.invite(group, bob);
    desktop.send();
    // The Invite is recorded but stays in the box. After Bob declines, the same message is read
    // again and must be recognised as closed, not listed as a new request.
    bobs.messages.acknowledgements.failOnce(offline);
    bobs.handleMessages();
    const SecByteBlock id = bobs.read()->listShareRequests().at(0).requestId;
    bobs.write()->declineReceivedInvitation(id);
    bobs->upload();

    EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
    EXPECT_THAT(bobs.read()->listShareRequests(), IsEmpty());
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
}

TEST_F(Sharing, AWithdrawalOnTheOtherMachineKeepsTheInviteeOut)
{
    inviteAndAccept();
    laptop.catchUp();
    // The desktop has taken the invitation out for Bob's answer, and its first upload meets the withdrawal.
    HalmoraErrorCode withdrawal = HEC_UnknownError;
    desktop.profiles->uploads.beforeNext(
        [&] { withdrawal = laptop->withdrawInvitation(group, bob, laptop.canSync); });
    EXPECT_EQ(desktop.handleMessages().code, HEC_NoError);
    EXPECT_EQ(withdrawal, HEC_NoError);

    EXPECT_EQ(desktop.members(group), annAlone);
    // Bob gets no confirmation that would let him into the group; his list of Caskels stays empty.
    EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
    EXPECT_THAT(bobs.read()->getGroupUris(), IsEmpty());
    laptop.catchUp();
    EXPECT_FALSE(laptop.read()->hasQueuedWork());
    EXPECT_FALSE(desktop.read()->hasQueuedWork());
}

TEST_F(Sharing, AWithdrawalOnTheOtherMachineAfterTheAdmissionRemovesTheInviteeBeforeTheConfirmation)
{
    inviteAndAccept();
    laptop.catchUp();
    // The fetch, the run's own download, and the one after the admission.
    HalmoraErrorCode withdrawal = HEC_UnknownError;
    // The two empty callbacks use up the first two downloads, so the withdrawal falls on the
    // third. If a run came to make more or fewer downloads, this count would have to change with
    // it.
    for (int pass = 0; pass < 2; ++pass)
        desktop.profiles->downloads.beforeNext([] {});
    desktop.profiles->downloads.beforeNext(
        [&] { withdrawal = laptop->withdrawInvitation(group, bob, laptop.canSync); });
    EXPECT_EQ(desktop.handleMessages().code, HEC_NoError);

    // The laptop saw him in, and can't know that the desktop will take him out.
    EXPECT_EQ(withdrawal, HEC_GroupInfoUserAlreadyExists);
    EXPECT_EQ(desktop.members(group), annAlone);
    EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
    EXPECT_THAT(bobs.read()->getGroupUris(), IsEmpty());
}

TEST_F(Sharing, AWithdrawalTooLateToKeepTheInviteeOutSaysSo)
{
    inviteAndAccept();
    laptop.catchUp();
    HalmoraErrorCode withdrawal = HEC_UnknownError;
    // The confirmation is already being sent, so nothing can hold it back. The laptop is told that
    // Bob is a member, and he stays one.
    desktop.messages.sends.beforeNext(
        [&] { withdrawal = laptop->withdrawInvitation(group, bob, laptop.canSync); });
    EXPECT_EQ(desktop.handleMessages().code, HEC_NoError);
    EXPECT_EQ(withdrawal, HEC_GroupInfoUserAlreadyExists);
    EXPECT_EQ(desktop.members(group), withBobAs(FPT_Editor));
}

/// The desktop was away for longer than Bob's answer stays valid, with the task that admits him queued. Bob
/// would turn its confirmation away, and a withdrawal on the laptop may have been forgotten meanwhile.
TEST_F(Sharing, AdmitsNobodyWhoseConfirmationHasExpired)
{
    inviteAndAccept();
    desktop.profiles->uploads.failOnce(offline);
    EXPECT_NE(desktop.handleMessages().code, HEC_NoError);

    ASSERT_EQ(desktop.read()->getGroupInfoTasks().size(), 1U);

    ASN1::ScopedClock clock;
    // Twice the lifetime is past the end of Bob's answer, whenever within it the task was queued.
    clock.advance(2 * ICA::messageLifetime);
    EXPECT_THAT(causesOf(desktop.send()), ElementsAre(taskFailed, HEC_MessageServerNotValidAfter));
    EXPECT_EQ(desktop.members(group), annAlone);
    EXPECT_THAT(desktop.read()->getGroupInfoTasks(), IsEmpty());
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
}

/// Ann's clock is off, or Bob's, when her Invite reaches him. One that starts within the time that it lasts
/// waits for his clock; any other is refused as one that has expired.
TEST_F(Sharing, LeavesAnInvitationUnreadUntilTheClockReachesIt)
{
    constexpr std::int64_t hour = 3600;
    constexpr std::int64_t day = 24 * hour;
    const struct {
        // Seconds by which Ann's clock is ahead of Bob's, negative when it is behind. 29 and 31
        // days ahead give the same refusal code, so the waits column is checked through
        // waitingParameter and the unread count.
        std::int64_t senderAhead;
        bool waits;
        HalmoraErrorCode refusal;
    } cases[] = {
        {3 * hour, true, HEC_MessageServerNotValidBefore},
        {29 * day, true, HEC_MessageServerNotValidBefore},
        {31 * day, false, HEC_MessageServerNotValidBefore},
        {-31 * day, false, HEC_MessageServerNotValidAfter},
    };
    ASN1::ScopedClock clock;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.senderAhead);
        // Read anew in each round, because a case that waits moves the clock on. The second case
        // starts 3 hours after the first, and the third another 29 days later.
        const std::int64_t now = clock.now();
        clock.set(now + each.senderAhead);
        desktop.invite(group, bob);
        ASSERT_EQ(desktop.send().code, HEC_NoError);
        clock.set(now);

        const MessageHandlingError handled = bobs.handleMessages();
        EXPECT_THAT(causesOf(handled), ElementsAre(each.refusal));
        EXPECT_EQ(handled.parameters.contains(MessageHandler::waitingParameter), each.waits);
        EXPECT_EQ(bobs.messages.unreadCount(), each.waits ? 1U : 0U);
        EXPECT_THAT(bobs.read()->listShareRequests(), IsEmpty());
        if (!each.waits)
            continue;

        clock.advance(each.senderAhead);
        EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
        EXPECT_EQ(bobs.messages.unreadCount(), 0U);
        const std::vector<ShareRequest> received = bobs.read()->listShareRequests();
        ASSERT_EQ(received.size(), 1U);
        // Closes the exchange on both sides, so the next case can invite Bob again and expect an
        // empty list of requests.
        bobs.write()->declineReceivedInvitation(received.at(0).requestId);
        ASSERT_EQ(desktop->withdrawInvitation(group, bob, desktop.canSync), HEC_NoError);
    }
}

/// Whoever may write to Bob can date his messages ahead. So many that wait would keep the box from draining,
/// and cost each call their checks again: the ones beyond what may wait are refused.
TEST_F(Sharing, RefusesMessagesBeyondThoseThatMayWait)
{
    ASN1::ScopedClock clock;
    const std::int64_t now = clock.now();
    // Twenty days ahead is within the span that may wait, as the 29 days of the test above show.
    // The copies are refused for their number, not for their date.
    clock.set(now + 20 * 24 * 3600);
    desktop.invite(group, bob);
    ASSERT_EQ(desktop.send().code, HEC_NoError);
    clock.set(now);
    std::deque<LowLevel::ServiceMessage> sent;
    ASSERT_EQ(bobs.messages.getMessages(sent), HEC_NoError);
    ASSERT_EQ(sent.size(), 1U);
    constexpr int copies = MessageHandler::Waiting::maxCount + 3;
    // Starts at 1 because the original is already in the box. With maxCount + 3 messages in all,
    // the first call refuses 3 and leaves maxCount.
    for (int i = 1; i < copies; ++i)
        desktop.messages.sendMessage(ann, bob, sent.front().data);

    const MessageHandlingError handled = bobs.handleMessages();
    EXPECT_EQ(handled.parameters.at(MessageHandler::waitingParameter),
              std::to_string(MessageHandler::Waiting::maxCount));
    ASSERT_EQ(bobs.messages.unreadCount(), std::size_t{MessageHandler::Waiting::maxCount});
    // A second call finds just the messages that wait and must neither refuse more of them nor
    // lose count.
    EXPECT_EQ(bobs.handleMessages().parameters.at(MessageHandler::waitingParameter),
              std::to_string(MessageHandler::Waiting::maxCount));
}

TEST_F(Sharing, LeavesAConfirmationUnreadUntilTheClockReachesIt)
{
    ASN1::ScopedClock clock;
    inviteAndAccept();
    // Moves the clock for Ann's run only, so her confirmation is dated three hours ahead of Bob's
    // clock. The invitation and his answer carry the ordinary time.
    clock.advance(3 * 3600);
    ASSERT_EQ(desktop.handleMessages().code, HEC_NoError);
    clock.advance(-3 * 3600);

    EXPECT_THAT(causesOf(bobs.handleMessages()), ElementsAre(HEC_MessageServerNotValidBefore));
    // The exchange stays open while the confirmation waits; if it were closed now, the later call
    // would have nothing to match it with.
    EXPECT_EQ(requestStatus(bobs), ShareRequestStatus::AnswerSent);
    EXPECT_EQ(bobs.messages.unreadCount(), 1U);

    clock.advance(3 * 3600);
    EXPECT_EQ(bobs.handleMessages().code, HEC_NoError);
    EXPECT_THAT(bobs.read()->listShareRequests(), IsEmpty());
    EXPECT_EQ(bobs.members(group), withBobAs(FPT_Editor));
    EXPECT_THAT(bobs.read()->getGroupUris(), ElementsAre(group));
}

/// The desktop's clock was three hours ahead when it invited Bob, so the laptop's has yet to reach the
/// invitation that Bob's answer needs.
TEST_F(Sharing, LeavesAnAnswerUnreadUntilTheClockReachesItsInvitation)
{
    constexpr std::int64_t hour = 3600;
    ASN1::ScopedClock clock;
    const std::int64_t now = clock.now();
    clock.set(now + 3 * hour);
    desktop.invite(group, bob);
    ASSERT_EQ(desktop.send().code, HEC_NoError);
    // Bob is two hours short of the invitation's time and still takes it, whereas three hours were
    // too many in the tests above. His answer is then one hour ahead of the laptop, so it is the
    // invitation that holds the laptop up.
    clock.set(now + hour);
    ASSERT_EQ(bobs.handleMessages().code, HEC_NoError);
    bobs.accept();
    ASSERT_EQ(bobs.send().code, HEC_NoError);

    clock.set(now);
    EXPECT_THAT(causesOf(laptop.handleMessages()), ElementsAre(HEC_MessageClientPendingInviteNotValidBefore));
    EXPECT_EQ(laptop.messages.unreadCount(), 1U);
    clock.set(now + 3 * hour);
    EXPECT_EQ(laptop.handleMessages().code, HEC_NoError);
    EXPECT_EQ(laptop.members(group), withBobAs(FPT_Editor));
}

/// The desktop lost the answer of the upload that queued an invitation, and the laptop withdraws it before
/// the desktop is back. Then the laptop's clock jumps, and a new machine with that clock uploads: each erases
/// the marks of the withdrawal only once it has held them for their lifetime by its own clock.
class MarksOfAnotherClock : public Sharing,
                            public ::testing::WithParamInterface<std::pair<std::int64_t, std::int64_t>> {};

TEST_P(MarksOfAnotherClock, OutlastTheMachineThatLostAnAnswer)
{
    // Both are offsets in seconds from the same starting time, so a negative one sets the clock
    // back. They set the laptop's clock for the withdrawal, and then for the uploads that could
    // erase its marks.
    const auto [whenWithdrawn, whenUploaded] = GetParam();
    desktop.invite(group, bob);
    desktop.profiles->uploads.loseNextAnswer();
    ASSERT_NE(desktop.send().code, HEC_NoError);
    laptop.catchUp();

    ASN1::ScopedClock clock;
    const std::int64_t now = clock.now();
    clock.set(now + whenWithdrawn);
    ASSERT_EQ(laptop->withdrawInvitation(group, bob, laptop.canSync), HEC_NoError);
    clock.set(now + whenUploaded);
    laptop.uploadSomething();
    // A temporary machine that is gone after this statement. It first sees the marks at the late
    // time, so it can't have held them for any length of time.
    UserMachine(simulation, ann).uploadSomething();

    clock.set(now);
    desktop.restart();
    // The desktop still has the invitation queued and doesn't know that its upload arrived.
    // Without the marks its merge would bring the invitation back and send it.
    EXPECT_EQ(desktop.send().code, HEC_NoError);
    EXPECT_THAT(desktop.read()->getAllPendingInvitees(), IsEmpty());
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
}

constexpr std::int64_t hundredDays = 100 * 24 * 3600;
// The first pair withdraws now and uploads 100 days later, the second withdraws with the clock 100
// days behind and uploads at the right time, and the third leaves just one hour between.
INSTANTIATE_TEST_SUITE_P(FarAheadOrFarBehind, MarksOfAnotherClock,
                         ::testing::Values(std::pair{0, hundredDays}, std::pair{-hundredDays, 0},
                                           std::pair{0, 3600}));

/// Bob has a second machine, and answers Ann's invitation on the first while the service still has the
/// Invite unread. An acceptance that he takes back before its answer has gone closes it too.
class ClosedExchange : public Sharing, public ::testing::WithParamInterface<bool> {
protected:
    bool accepts() const { return GetParam(); }
};

TEST_P(ClosedExchange, StaysClosedOnTheOtherMachine)
{
    desktop.invite(group, bob);
    ASSERT_EQ(desktop.send().code, HEC_NoError);
    UserMachine bobsOther(simulation, bob);
    // Leaves the Invite unread on the service, although this machine has recorded it, so the
    // second machine will read it as well.
    bobs.messages.acknowledgements.failOnce(offline);
    bobs.handleMessages();
    bobs.restart();
    ASSERT_EQ(bobs.messages.unreadCount(), 1U);
    const SecByteBlock id = bobs.read()->listShareRequests().at(0).requestId;
    if (accepts()) {
        bobs.accept();
        bobs.write()->cancelPendingRequest(id);
    } else {
        bobs.write()->declineReceivedInvitation(id);
    }
    ASSERT_EQ(bobs->upload(), HEC_NoError);

    // The second machine has never seen the exchange. It learns from the uploaded profile that it
    // is closed, and has to take the Invite out without listing it.
    EXPECT_EQ(bobsOther.handleMessages().code, HEC_NoError);
    EXPECT_THAT(bobsOther.read()->listShareRequests(), IsEmpty());
    EXPECT_EQ(bobsOther.messages.unreadCount(), 0U);
    bobs.catchUp();
    EXPECT_THAT(bobs.read()->listShareRequests(), IsEmpty());
}

// True accepts and takes it back, false declines.
INSTANTIATE_TEST_SUITE_P(DeclinedOrAcceptedAndTakenBack, ClosedExchange, ::testing::Bool());

TEST_F(Sharing, ACaskelDeletedOnOneMachineStaysDeletedThoughTheOtherLostTheAnswerOfItsCreation)
{
    // Lets the first upload of the creation pass, so that it is the second whose answer is lost.
    // The service then has the Caskel, while the laptop can't be sure of it.
    laptop.profiles->uploads.beforeNext([] {});
    laptop.profiles->uploads.loseNextAnswer();
    const Uri work = laptop.createCaskel(L"Work");
    desktop.catchUp();
    ASSERT_EQ(desktop->deleteCaskel(work), HEC_NoError);

    laptop.restart();
    // Merges the laptop's profile with the one that has the deletion. The laptop must not take the
    // Caskel for one that it has yet to upload and add it again.
    laptop.uploadSomething();
    EXPECT_FALSE(laptop.read()->hasGroup(work));
    desktop.catchUp();
    EXPECT_THAT(desktop.read()->getGroupUris(), ElementsAre(group));
}

TEST_F(Sharing, SendsNoInvitationToACaskelThatTheOtherMachineDeleted)
{
    laptop->refreshGroupInfos(laptop.canSync);
    // The invitation exists on the laptop alone when the desktop deletes the Caskel. The merge in
    // the laptop's send has to drop the invitation and its queued message along with the group.
    laptop.invite(group, bob);
    ASSERT_EQ(desktop->deleteCaskel(group), HEC_NoError);

    EXPECT_EQ(laptop.send().code, HEC_NoError);
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
    EXPECT_THAT(laptop.read()->getAllPendingInvitees(), IsEmpty());
    EXPECT_FALSE(laptop.read()->hasQueuedWork());
}

TEST_F(Sharing, KeepsTheBoundsOfAStrangersInvitationsInTheMergedProfile)
{
    UserMachine bobsOther(simulation, bob);
    int exchanges = 0;
    const auto offer = [&](UserMachine& machine, const std::wstring& sender, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            ICA::PendingReceivedInvitation invitation;
            invitation.certificate = testUser(sender).agreement.certificate;
            // The counter runs on across both machines, so no two invitations are the same
            // exchange and the merge can't fold them together.
            invitation.exchangeId = toBytes(std::to_string(++exchanges));
            invitation.invitationData.emplace().groupUri = group;
            ASSERT_TRUE(machine.write()->addPendingReceivedInvitation(invitation));
        }
    };
    const std::size_t perSender = RoamingProfile::maxPendingInvitationsPerSender;
    offer(bobs, L"mallory@example.com", perSender);
    // Each machine is within its own bound, but together they hold twice perSender from one
    // address. The merge has to cut that back to perSender.
    offer(bobsOther, L"mallory@example.com", perSender);
    for (const std::wstring sender : {L"eve@example.com", L"trudy@example.com", L"oscar@example.com"})
        offer(bobsOther, sender, perSender);
    ASSERT_EQ(bobs->upload(), HEC_NoError);
    const LogCapture log;
    // The first upload is already on the service, so the merge, and with it the logged refusal,
    // happens in this one. The log capture therefore starts just before it.
    ASSERT_EQ(bobsOther->upload(), HEC_NoError);
    EXPECT_TRUE(log.contains("Refused an invitation from mallory@example.com"));

    bobs.catchUp();
    for (const UserMachine* machine : {&bobs, &bobsOther}) {
        std::map<std::wstring, std::size_t> kept;
        for (const ShareRequest& request : machine->read()->listShareRequests())
            ++kept[request.senderEmail];
        EXPECT_EQ(kept[L"mallory@example.com"], perSender);
        // Four senders with perSender invitations each fill the total bound, so the merge has to
        // keep those of the other three while it refuses the surplus of one.
        EXPECT_EQ(machine->read()->listShareRequests().size(), RoamingProfile::maxPendingReceivedInvitations);
    }
}

TEST_F(Sharing, LeavesAnInvitationUnreadWhileTheProfileMayBeOutOfDate)
{
    UserMachine bobsOther(simulation, bob);
    desktop.invite(group, bob);
    ASSERT_EQ(desktop.send().code, HEC_NoError);
    // Without the current profile this machine can't tell whether Bob has closed the exchange
    // elsewhere, so it may not record the Invite yet.
    bobsOther.profiles->downloads.failOnce(offline);
    EXPECT_THAT(causesOf(bobsOther.handleMessages()), ElementsAre(HEC_RPNetworkError));
    EXPECT_THAT(bobsOther.read()->listShareRequests(), IsEmpty());
    EXPECT_EQ(bobsOther.messages.unreadCount(), 1U);

    EXPECT_EQ(bobsOther.handleMessages().code, HEC_NoError);
    EXPECT_EQ(bobsOther.read()->listShareRequests().size(), 1U);
}

TEST_F(Sharing, LetsAMemberWhoLeftJoinAgainOnAnyMachine)
{
    desktop.share(group, bobs);
    UserMachine bobsOther(simulation, bob);
    bobsOther.catchUp();
    ASSERT_EQ(desktop.run(RemoveFromGroupTask(group, bob)), HEC_NoError);
    // Puts the group into a failed state by hand, as if access had been refused after the removal.
    // Joining again has to bring it back to Downloaded on this machine too, though Bob leaves and
    // accepts on the other.
    bobsOther.group(group)->getStateOwner().writeLock()->setIdleWithError(
        HALMORA_ERROR(HEC_CloudAuthenticationError));
    ASSERT_EQ(bobs->leaveCaskel(group), HEC_NoError);

    desktop.share(group, bobs, FPT_Reader);
    bobsOther.catchUp();
    EXPECT_EQ(bobs.members(group), withBobAs(FPT_Reader));
    EXPECT_EQ(bobsOther.status(group), GroupApiStatus::Downloaded);
    EXPECT_EQ(bobsOther.group(group)->getOwnPermissionLocked(), FPT_Reader);
}

TEST_F(Sharing, KeepsNoMoreThanAMarkOfAnExchangeOnceItIsClosed)
{
    const auto size = [this] { return desktop.read()->encryptToBlob().size(); };
    // Uploads first, so that the starting size is that of a settled profile.
    ASSERT_EQ(desktop->upload(), HEC_NoError);
    const std::size_t before = size();
    constexpr std::size_t exchanges = 5;
    for (std::size_t i = 0; i < exchanges; ++i) {
        desktop.invite(group, bob);
        ASSERT_EQ(desktop.send().code, HEC_NoError);
        ASSERT_EQ(desktop->withdrawInvitation(group, bob, desktop.canSync), HEC_NoError);
    }
    EXPECT_THAT(desktop.read()->getAllPendingInvitees(), IsEmpty());
    // An Invite alone takes some 3 KB.
    EXPECT_LT(size(), before + exchanges * 1024);
}

/// Nobody tells a removed member, so he still holds the Caskel when he is invited again.
TEST_F(Sharing, TakesARemovedMemberBackWhoStillHoldsTheCaskel)
{
    desktop.share(group, bobs);
    // Bob starts as an editor, so each round gives him a permission other than his last: reader,
    // then editor. A copy left over from before would show the old one.
    for (const FilePermissionType permission : {FPT_Reader, FPT_Editor}) {
        ASSERT_EQ(desktop.run(RemoveFromGroupTask(group, bob)), HEC_NoError);
        desktop.share(group, bobs, permission);
        EXPECT_THAT(bobs.read()->listShareRequests(), IsEmpty());
        EXPECT_EQ(bobs.status(group), GroupApiStatus::Downloaded);
        EXPECT_EQ(bobs.group(group)->getOwnPermissionLocked(), permission);
    }
}

TEST_F(Sharing, HandlesEveryMessageOfTheBoxAndReportsTheProgress)
{
    // These bytes can't be read as a message. They come first in the box, so the test shows that a
    // bad message doesn't keep the Invite behind it from being handled.
    desktop.messages.sendMessage(ann, bob, toBytes("no message"));
    desktop.invite(group, bob);
    desktop.send();

    using Step = std::tuple<MessageHandlingState, int, int>;
    std::vector<Step> steps;
    MessageHandler handler;
    handler.progressSignal.connect([&](auto... step) { steps.emplace_back(step...); });
    // Calls a handler of its own instead of the machine's handleMessages, so that the progress
    // signal can be connected.
    const auto handle = [&] { return handler.fetchAndHandleMessages(bobs.messages, *bobs, bobs.canSync); };

    bobs.messages.fetches.failOnce(offline);
    EXPECT_THAT(causesOf(handle()), ElementsAre(offline));
    // The exchange empties the list as it is checked, so the steps of the next run are compared by
    // themselves.
    EXPECT_THAT(std::exchange(steps, {}), ElementsAre(Step(MHS_Started, 1, 1), Step(MHS_Aborted, 1, 1)));

    EXPECT_EQ(handle().children.at(0).parameters.at("message id"), "1");
    EXPECT_THAT(steps,
                ElementsAre(Step(MHS_Started, 1, 1), Step(MHS_Fetched, 1, 1), Step(MHS_Handling, 2, 1),
                            Step(MHS_Handling, 1, 2), Step(MHS_Sending, 1, 1), Step(MHS_Finished, 1, 1)));
    EXPECT_EQ(bobs.read()->listShareRequests().size(), 1U);
    EXPECT_EQ(bobs.messages.unreadCount(), 0U);
}

} // namespace
} // namespace Halmora::Testing
