/*
 * Drives a whole roaming profile through storing, joining groups, merging with another machine's
 * copy, tasks, invitations and friends, and then its owner's notifications. Most tests start from
 * newProfile, whose fixed small values make the encoded record predictable. Changes stay pending
 * until commitAll, and several tests commit midway because an entry can behave differently
 * afterwards. The merge tests copy one profile into two, change both, commit the other and merge
 * it into the local one. The last test wraps a profile in its owner, where signals wait for the
 * write lock to be released.
 */
#include "Facade/RoamingProfile.h"

#include "Util/Notifications.h"
#include "support/Facade/UserMachine.h"

namespace Halmora::Testing {
namespace {

using namespace Facade;
using ICA::KeyType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Uri someGroup(L"memory://cloud/share/group");

// The bytes 05 and 06 and the texts e and u come back in the encoded record as 040105, 040106,
// 0C0165 and 0C0175. The key and salt are the ones that read() passes, so the two belong together.
RoamingProfile newProfile()
{
    return {ProfileStorage(L"", toBytes("key")),
            testUser(ann).signKey.clone(),
            toBytes("salt"),
            fromHex("05"),
            fromHex("06"),
            L"e",
            L"u"};
}

/// The profile's record with these fields after the signing key.
SecByteBlock recordWith(const std::string& hex)
{
    // The bytes go in raw, so they must be complete DER elements; only the outer record and the
    // signing key are encoded here.
    const SecByteBlock fields = fromHex(hex);
    return ASN1::toDer([&](BufferedTransformation& target) {
        ASN1::encodeRecord(target, Tag::RoamingProfile, testUser(ann).signKey,
                           [&](BufferedTransformation& record) { record.Put(fields, fields.size()); });
    });
}

std::unique_ptr<RoamingProfile> read(const SecByteBlock& record, HalmoraErrorCode expected = HEC_NoError)
{
    // Starts as an error that no caller expects, so a decoder that forgets to set the code fails
    // the check even on success.
    HalmoraErrorCode error = HEC_UnknownError;
    auto profile = RoamingProfile::BERDecodeAbstract(record, L"", toBytes("key"), toBytes("salt"), error);
    EXPECT_EQ(error, expected);
    return profile;
}

HalmoraErrorCode join(RoamingProfile& profile, const Uri& group, const ICA::AgreementCredentials& credentials)
{
    GroupStats stats;
    stats.groupUri = group;
    return profile.addMyGroup(credentials.id, credentials.certificate, nullptr, stats);
}

const std::string requiredFields =
    "0C0165 0C0175 040105 040106 FF3500 FF3500 FF3500 FF3500 FF3500 FF3500 FF3500";

TEST(RoamingProfile, WritesItsFieldsInOrderAndReadsShorterAndLongerRecords)
{
    const SecByteBlock whole = recordWith(
        requiredFields + "FF3500 0C07494E56414C4944 FF3500 FF3500 FF3500 FF3500 FF3500 FF3500 30023000");
    EXPECT_EQ(ASN1::toDer(newProfile()), whole);
    // A record that ends after the required fields gets defaults for the rest, so writing it again
    // gives the full form.
    EXPECT_EQ(ASN1::toDer(*read(recordWith(requiredFields))), whole);

    // The string after the eighth FF35 element is the storage etag. The record also breaks off
    // early and has 0500 where the full form has another FF35, and that must not make it
    // unreadable.
    const auto longer = read(recordWith(requiredFields + "FF3500 0C0178 FF3500 FF3500 FF3500 0500"));
    EXPECT_EQ(longer->storage.etag, L"x");
    EXPECT_THAT(longer->getMissingAgreementKeyTypes(), ElementsAre(KeyType::RSA1024, KeyType::RSA4096));

    const LogCapture log;
    EXPECT_EQ(read(recordWith("0C0165 0C0175 040105 040106 FF3500"), HEC_RPDecodeError), nullptr);
    EXPECT_TRUE(log.contains(HEC_BerDecodeError));
}

TEST(RoamingProfile, IsNotStoredWithoutItsKeys)
{
    EXPECT_CODE(ASN1::toDer(RoamingProfile()), HEC_RPUserSignKeyNotSet);
    EXPECT_CODE(RoamingProfile().encryptToBlob(), HEC_RPMasterKeyNotSet);
    // The checks run in order, master key before salt. With a key given, the salt is the next
    // thing found missing.
    EXPECT_CODE(RoamingProfile({L"", toBytes("key")}).encryptToBlob(), HEC_RPMasterKeySaltNotSet);
}

TEST(RoamingProfile, RefusesANameThatWouldSpoilEverySave)
{
    RoamingProfile profile = newProfile();
    // 0xD800 alone is half of a surrogate pair and has no valid conversion. It is refused on entry
    // and leaves the profile clean, since once stored it would make each later encoding fail.
    EXPECT_CODE(profile.setAdditionalData(std::wstring(1, wchar_t{0xD800}), toBytes("x")),
                HEC_StringConversionError);
    EXPECT_FALSE(profile.isDirty());
}

TEST(RoamingProfile, TakesOneTrustedCertificateAndThenNamesTheUserByIt)
{
    RoamingProfile profile = newProfile();
    const SecByteBlock pem = testUser(ann).certificate.toPem();
    // Bob's certificate did not issue this one, so nothing is taken over: the email is still the
    // stored e, and the first name, which needs a certificate, is refused.
    EXPECT_CODE(profile.setCertificate(pem, &testUser(bob).certificate),
                HEC_CertificateIsNotVerifiedAfterDecoding);
    EXPECT_EQ(profile.getEmail(), L"e");
    EXPECT_CODE(profile.getFirstName(), HEC_RPUserSignKeyNotSet);

    profile.setCertificate(pem, &testCa().certificate);
    EXPECT_CODE(profile.setCertificate(pem, &testCa().certificate), HEC_RPClientCertDoubleInitError);
    const auto stored = read(ASN1::toDer(profile));
    EXPECT_EQ(stored->getEmail(), ann);
    EXPECT_EQ(stored->getUserName(), L"ann Tester");
}

TEST(RoamingProfile, JoinsACaskelAgainWhileHoldingItAndAfterLeavingIt)
{
    RoamingProfile profile = newProfile();
    const auto& credentials = testUser(ann).agreement;
    EXPECT_EQ(join(profile, emptyUri, credentials), HEC_UnexpectedUriNullError);
    EXPECT_EQ(join(profile, someGroup, credentials), HEC_NoError);
    profile.commitAll();
    profile.groupInfoDownloadFinished(someGroup);
    // Joining a group that is already held and downloaded is no error; it starts the entry afresh,
    // so its status is New again. A later join after leaving also takes the group off the left
    // list.
    EXPECT_EQ(join(profile, someGroup, credentials), HEC_NoError);
    EXPECT_EQ(profile.getGroupApiStatus(someGroup), GroupApiStatus::New);
    profile.commitAll();

    profile.moveToLeftGroups(someGroup);
    EXPECT_EQ(profile.getGroupApiStatus(someGroup), GroupApiStatus::Left);
    EXPECT_CODE(profile.groupInfoIsBroken(someGroup), HEC_RPAssertError);

    EXPECT_EQ(join(profile, someGroup, credentials), HEC_NoError);
    EXPECT_EQ(profile.getGroupApiStatus(someGroup), GroupApiStatus::New);
    EXPECT_THAT(profile.getLeftGroups(), IsEmpty());
}

TEST(RoamingProfile, KeepsBothKeysWhenTwoMachinesGaveThemOneId)
{
    RoamingProfile here = newProfile();
    // The copy is made before either side has a key, so both hand out the same first id to
    // different keys.
    RoamingProfile there = here;
    const auto makeKey = [](RoamingProfile& profile) {
        profile.addAgreementCredentials(newAgreementCredentials(testUser(ann), {KeyType::RSA4096, 0}));
        return profile.getAgreementCredentials(KeyType::RSA4096);
    };
    const auto ours = makeKey(here);
    const auto theirs = makeKey(there);
    makeKey(there);
    ASSERT_EQ(ours.id, theirs.id);

    const Uri theirGroup(L"memory://cloud/share/theirs"), lateGroup(L"memory://cloud/share/late");
    join(here, someGroup, ours);
    join(there, theirGroup, theirs);
    ICA::PendingRequest request;
    request.credentialsId = ours.id;
    here.addPendingRequest(request);

    there.commitAll();
    // The local key gives way: it comes out with id 3, and the group and the pending request that
    // named it must follow. The other machine's group keeps its own key under the old id.
    here.mergeFrom(there);
    // A creation that took the key before the merge still names the old id.
    join(here, lateGroup, ours);

    EXPECT_TRUE(here.getGroupCertificate(someGroup).equals(ours.certificate));
    EXPECT_TRUE(here.getGroupCertificate(lateGroup).equals(ours.certificate));
    EXPECT_TRUE(here.getGroupCertificate(theirGroup).equals(theirs.certificate));
    EXPECT_EQ(here.getPendingRequest(request.exchangeId)->credentialsId.id, 3U);
    EXPECT_EQ(here.getAgreementCredentials(KeyType::RSA4096).id.id, 3U);
}

TEST(RoamingProfile, SaysWhenATaskIsRefused)
{
    RoamingProfile profile = newProfile();
    const RemoveFromGroupTask removal(someGroup, bob);
    const ChangeGroupPermissionTask change(someGroup, {bob, FPT_Reader});
    EXPECT_TRUE(profile.addGroupInfoTask(removal.clone()));
    EXPECT_TRUE(profile.addGroupInfoTask(removal.clone()));
    // Both tasks share one key, made of group and user. Repeating an equal task is fine, but a
    // different one may not replace it.
    EXPECT_FALSE(profile.addGroupInfoTask(change.clone()));

    profile.commitAll();
    profile.removeGroupInfoTask(removal.taskKey());
    // The committed task was removed but the removal is not yet committed, so even an equal task
    // is turned away until then.
    EXPECT_FALSE(profile.addGroupInfoTask(removal.clone()));
}

TEST(RoamingProfile, KeepsARemovalThatAnotherMachinesTaskWouldDisplace)
{
    RoamingProfile here = newProfile();
    RoamingProfile there = here;
    const RemoveFromGroupTask removal(someGroup, bob);
    ASSERT_TRUE(here.addGroupInfoTask(removal.clone()));
    ASSERT_TRUE(there.addGroupInfoTask(ChangeGroupPermissionTask(someGroup, {bob, FPT_Reader}).clone()));
    there.commitAll();

    here.mergeFrom(there);
    EXPECT_TRUE(here.findGroupInfoTask(removal.taskKey())->equals(removal));
    // The merged result differs from what the other machine stored, so the profile has to stay
    // dirty for the removal to be saved.
    EXPECT_TRUE(here.isDirty());
}

TEST(RoamingProfile, WithdrawsAnInvitationWithoutCancellingARemoval)
{
    RoamingProfile profile = newProfile();
    ICA::PendingInvitation invitation;
    invitation.email = bob;
    invitation.invitationData.emplace().groupUri = someGroup;
    profile.addPendingSentInvitation(invitation);
    ASSERT_TRUE(profile.addGroupInfoTask(RemoveFromGroupTask(someGroup, bob).clone()));
    EXPECT_THAT(profile.getPendingInvitees(someGroup),
                ElementsAre(GroupMember{.email = bob, .pending = true}));

    profile.removePendingUser(someGroup, bob);
    EXPECT_THAT(profile.getAllPendingInvitees(), IsEmpty());
    EXPECT_EQ(profile.getGroupInfoTasks().size(), 1U);
}

TEST(RoamingProfile, ListsAnInvitationWithoutASchemeAndAnExpiredRequest)
{
    RoamingProfile profile = newProfile();
    ICA::PendingReceivedInvitation invitation;
    invitation.certificate = testUser(bob).agreement.certificate;
    invitation.exchangeId = toBytes("id");
    invitation.invitationData.emplace();
    profile.addPendingReceivedInvitation(invitation);
    ICA::PendingRequest request;
    request.inviterCertificate = invitation.certificate;
    request.invitationData.emplace().groupUri = someGroup;
    profile.addPendingRequest(request);

    const auto listed = profile.listShareRequests();
    // Received invitations come before requests here. An invitation without a group address has an
    // empty cloud type instead of failing the whole list, and an expired request is still shown.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].cloudType, L"");
    EXPECT_EQ(listed[1].cloudType, L"memory");
    EXPECT_EQ(listed[1].senderEmail, bob);
    EXPECT_EQ(listed[1].status, ShareRequestStatus::Expired);

    profile.commitAll();
    profile.declineReceivedInvitation(listed[0].requestId);
    // Declining also bars the same exchange from coming back, so a repeated delivery cannot bring
    // the invitation up again.
    EXPECT_FALSE(profile.addPendingReceivedInvitation(invitation));
    EXPECT_EQ(profile.listShareRequests().size(), 1U);
}

TEST(RoamingProfile, KnowsAFriendUnderAnySpellingByTheCertificateOfHisFirstExchange)
{
    RoamingProfile profile = newProfile();
    profile.addFriend(L" Bob@Example.com", testUser(bob).certificate, toBytes("send"), toBytes("receive"));
    // The second call uses the same address in another spelling but a different certificate. It
    // must neither replace the first certificate nor add a second friend.
    profile.addFriend(bob, testUser(ann).certificate, toBytes("send"), toBytes("receive"));

    const std::optional<ICA::Certificate> known = profile.getFriendCertificate(L"BOB@example.com ");
    ASSERT_TRUE(known);
    EXPECT_TRUE(known->equals(testUser(bob).certificate));
    EXPECT_EQ(profile.getFriendEmails().size(), 1U);
    EXPECT_FALSE(profile.getFriendCertificate(ann));
}

TEST(RoamingProfile, KeepsNoMoreOfAnybodysInvitationsThanItsBounds)
{
    RoamingProfile profile = newProfile();
    int exchanges = 0;
    const auto offerFrom = [&](const std::wstring& sender, const std::wstring& name = L"Plans",
                               std::size_t messageBytes = 0) {
        ICA::PendingReceivedInvitation invitation;
        invitation.certificate = testUser(sender).agreement.certificate;
        // A fresh id each time makes every offer a new exchange, so a refusal comes from a bound
        // and not from a duplicate.
        invitation.exchangeId = toBytes(std::to_string(++exchanges));
        invitation.invitationData.emplace().groupUri = someGroup;
        invitation.invitationData->groupStats.groupName = name;
        invitation.invitationDer = SecByteBlock(messageBytes);
        return profile.addPendingReceivedInvitation(invitation);
    };
    const std::size_t longest = RoamingProfile::maxInvitationTextLength;
    const LogCapture log;
    EXPECT_FALSE(offerFrom(L"mallory@example.com", std::wstring(longest + 1, L'x')));
    // The message alone already fills the byte bound, so this is refused although its name is
    // short.
    EXPECT_FALSE(offerFrom(L"mallory@example.com", L"Plans", RoamingProfile::maxReceivedInvitationBytes));
    EXPECT_TRUE(log.contains("Refused an invitation from mallory@example.com"));
    EXPECT_TRUE(offerFrom(L"mallory@example.com", std::wstring(longest, L'x')));

    // Under any spelling of his address, and under as many addresses as he likes.
    const std::size_t perSender = RoamingProfile::maxPendingInvitationsPerSender;
    // Mallory already has one invitation from above, so the last of his offers here is over his
    // share. Four senders at their full share reach the overall bound, which leaves sybil, the
    // fifth, with none. The two spellings alternate to show that they draw on one share.
    for (const std::wstring sender : {L"mallory", L"eve", L"trudy", L"oscar", L"sybil"}) {
        for (std::size_t sent = 0; sent < perSender; ++sent)
            offerFrom(sent % 2 == 0 ? sender + L"@example.com" : L" " + sender + L"@EXAMPLE.com");
    }
    EXPECT_EQ(profile.listShareRequests().size(), RoamingProfile::maxPendingReceivedInvitations);
    std::map<std::wstring, std::size_t> kept;
    for (const ShareRequest& request : profile.listShareRequests())
        ++kept[StringHelper::toLowerTrimmed(request.senderEmail)];
    EXPECT_EQ(kept, (std::map<std::wstring, std::size_t>{{L"eve@example.com", perSender},
                                                         {L"mallory@example.com", perSender},
                                                         {L"oscar@example.com", perSender},
                                                         {L"trudy@example.com", perSender}}));
}

TEST(ProfileOwner, NotifiesInOrderOnceTheLockIsReleased)
{
    const ProfileOwner owner(std::make_unique<RoamingProfile>(newProfile()));
    std::vector<std::string> heard;
    const auto listener = [&](std::string name) {
        // The name is copied because the parameter is gone when the signal fires. The listener
        // takes the read lock itself, so it depends on the write lock being released first, and
        // the count it adds shows which state it saw.
        return [&, name](const auto&...) {
            heard.push_back(name + std::to_string(owner.readLock()->getGroupUris().size()));
        };
    };
    owner.writeLock()->profileChanged.connect(listener("profile"));
    owner.writeLock()->groupRecordChanged.connect(listener("group"));
    // This signal outlives the test, so the scoped connection must cut the listener off before the
    // locals it refers to are gone.
    const boost::signals2::scoped_connection item = changedItemSignal.connect(listener("item"));

    {
        const auto profile = owner.writeLock();
        profile->declineReceivedInvitation(toBytes("id"));
        join(*profile, someGroup, testUser(ann).agreement);
        profile->groupInfoDownloadFinished(someGroup);
        // Firing the signal of a copy reaches nobody: a copied profile does not take the listeners
        // with it.
        RoamingProfile(*profile).profileChanged();
        EXPECT_THAT(heard, IsEmpty());
    }
    // Each kind is heard once, in this fixed order, and the 1 says that the joined group was
    // already visible to all three.
    EXPECT_THAT(heard, ElementsAre("item1", "profile1", "group1"));
}

} // namespace
} // namespace Halmora::Testing
