/*
 * Drives honest, repeated and forged exchanges through receive() and acceptInvitation(), and
 * compares the returned codes and what the profiles hold afterwards. The complete exchange comes
 * first, then failed acceptances, replay, withdrawal and expiry, then forged senders and altered
 * contents. Most forgeries change one thing in a draft and seal it again, so that the signature
 * and HMAC cover the altered bytes and the refusal comes from the check under test. Many tests end
 * with an honest message that must still succeed, which shows that the refusals used up nothing.
 */
#include "Exchange.h"

#include "ICA/Keys/AgreeInfoRSA.h"
#include "ICA/Messages/MessageTimes.h"

namespace Halmora::Testing {
namespace {

using namespace ICA;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::SizeIs;

// One hour more than the tolerance of 7200 seconds, so a time moved by this much is out of range
// however long the test takes.
constexpr std::int64_t threeHours = 3 * 60 * 60;

std::int64_t now()
{
    return ASN1::currentTime();
}

/// A certificate for the key, under any address that the issuer likes.
Certificate certify(const IPrivAgreeKey& key, const std::wstring& email, const TestSigner& issuer)
{
    // The address is a parameter and is not taken from the issuer, so the two can disagree.
    Certificate certificate(testNotAfter(), L"Any", L"One", email, key.getPublicKey(), testRandom());
    certificate.sign(issuer.signKey, issuer.certificate, testRandom());
    return certificate;
}

/// A user certificate of the address's own, as the service can make, since it certifies the addresses.
TestUser certifiedByTheService(const std::wstring& email)
{
    // The new signing key is certified by the test CA itself, so the chain verifies although
    // somebody else already uses the address. Only what is remembered from an earlier exchange can
    // tell the two apart.
    const TestSigner signer = newSigner(L"any", email, &testCa());
    return {signer, email, newAgreementCredentials(signer, {KeyType::RSA1024, 1})};
}

TEST_F(Exchange, MakesTheInviteeAMember)
{
    password = "open sesame";
    offer.optionalClouds = {Uri(L"other:///"), Uri(L"memory:///")};
    bob.accounts[Uri(L"memory:///")] = L"bobby";

    ASSERT_EQ(bob.receive(ok(), okId), HEC_NoError);

    const MessageToBeSent& request = bob.messagesToBeSent.at(0);
    EXPECT_EQ(request.getMessageType(), MT_Request);
    EXPECT_EQ(request.getRecipientEmail(), L"alice@example.com");
    // A reply names the id under which its sender received the message it answers: 11 for Bob's
    // request, and 22 for Alice's OK below.
    EXPECT_EQ(request.getReplyToMessageId(), inviteId);

    const MemoryProfile::AddUserTask& task = alice.tasks.at(0);
    EXPECT_EQ(task.groupUri, offer.groupUri);
    EXPECT_EQ(task.permission, FPT_Editor);
    // The group gets the agreement certificate, while the friend entries below hold the user's own
    // certificate.
    EXPECT_TRUE(task.memberCertificate.equals(bob.credentials->certificate));
    EXPECT_THAT(task.memberClouds,
                ElementsAre(Pair(cloud, L"bob@example.com"), Pair(Uri(L"memory:///"), L"bobby")));
    EXPECT_EQ(task.okReply.getRecipientEmail(), L"bob@example.com");
    EXPECT_EQ(task.okReply.getReplyToMessageId(), requestId);
    EXPECT_THAT(alice.messagesToBeSent, IsEmpty()) << "the OK waits until the member has been added";

    const MemoryProfile::Group& group = bob.groups.at(offer.groupUri);
    EXPECT_EQ(group.stats.groupName, L"Holiday");
    EXPECT_EQ(group.credentials.id, bob.credentials->id);
    // Comparing the encodings covers the private key too, which Bob needs as a member.
    EXPECT_EQ(ASN1::toDer(group.credentials), ASN1::toDer(*bob.credentials));

    const MemoryProfile::Friend& bobToAlice = alice.friends.at(L" Bob@Example.com");
    const MemoryProfile::Friend& aliceToBob = bob.friends.at(L"alice@example.com");
    EXPECT_TRUE(bobToAlice.certificate.equals(bob.user.certificate));
    EXPECT_TRUE(aliceToBob.certificate.equals(alice.user.certificate));
    // The keys are crosswise: what one side sends with, the other receives with. If both sides
    // stored them in the same order, neither could read the other.
    EXPECT_EQ(bobToAlice.sendKey, aliceToBob.receiveKey);
    EXPECT_EQ(bobToAlice.receiveKey, aliceToBob.sendKey);

    // The pending records are used up by the answers that they waited for.
    EXPECT_THAT(alice.sentInvitations, IsEmpty());
    EXPECT_THAT(bob.requests, IsEmpty());
    EXPECT_THAT(alice.handledIds, ElementsAre(requestId));
    EXPECT_THAT(bob.handledIds, ElementsAre(inviteId, okId));
}

TEST_F(Exchange, AFailedAcceptanceChangesNothing)
{
    password = "open sesame";
    ASSERT_EQ(bob.receive(invite()), HEC_NoError);
    EXPECT_THAT(only(alice.sentInvitations).secret, IsEmpty()) << "the password is not kept";

    EXPECT_EQ(bob.acceptInvitation("open barley"), HEC_MessageHMACError);
    EXPECT_EQ(bob.acceptInvitation(""), HEC_MessageHMACError);
    // The password is right from here on, so this refusal is due to the credentials and not to the
    // HMAC.
    bob.credentials = newAgreementCredentials(bob.user, {KeyType::RSA4096, 1});
    EXPECT_EQ(bob.acceptInvitation(password), HEC_MessageAgreementCredentialsCreationFailed);
    // The unsuitable credentials are still in place, yet the missing account is what gets
    // reported, so accounts are checked before credentials.
    bob.accounts.erase(cloud);
    EXPECT_EQ(bob.acceptInvitation(password), HEC_MessageNecessaryAdminDomainAuthenticationDataNotFound);
    EXPECT_THAT(bob.requests, IsEmpty());
    EXPECT_THAT(bob.messagesToBeSent, IsEmpty());

    // With both restored, the same invitation is accepted, so none of the four failures used it
    // up.
    bob.credentials = bob.user.agreement;
    bob.accounts[cloud] = bob.user.email;
    EXPECT_EQ(bob.acceptInvitation(password), HEC_NoError);
}

TEST_F(Exchange, RefusesAPasswordThatWasNotAskedFor)
{
    // No password is set in this test, so the invitation does not ask for one.
    ASSERT_EQ(bob.receive(invite()), HEC_NoError);
    EXPECT_EQ(bob.acceptInvitation("needless"), HEC_MessagePasswordProvidedButNoPasswordRequired);
}

TEST_F(Exchange, ARequestWhoseTaskIsRefusedCanBeHandledLater)
{
    const SecByteBlock bytes = request();

    alice.refusesTasks = true;
    EXPECT_EQ(alice.receive(bytes), Request::taskRefused);
    // The refusal must use up neither the id nor the invitation, because the same bytes are
    // delivered again below.
    EXPECT_THAT(alice.handledIds, IsEmpty());

    alice.refusesTasks = false;
    ASSERT_EQ(alice.receive(bytes), HEC_NoError);
    EXPECT_EQ(bob.receive(alice.tasks.at(0).okReply.encodedMessage), HEC_NoError);
}

/// As for a member who was removed without being told, and has accepted a new invitation.
TEST_F(Exchange, AnOkForAGroupThatIsThereClosesTheRequest)
{
    // The subscript inserts an empty group, without members or a private key. Unlike the groups of
    // HeldGroup, it names nobody who could object to the OK.
    bob.groups[offer.groupUri];
    EXPECT_EQ(bob.receive(ok()), HEC_NoError);
    EXPECT_THAT(bob.requests, IsEmpty());
    // The key shows that the OK filled in the entry that was already there.
    EXPECT_TRUE(bob.groups.at(offer.groupUri).credentials.privateKey);
}

/// Alice invited Bob to the Uri of a Caskel that he holds, which counts her among its members as this.
class HeldGroup : public Exchange,
                  public testing::WithParamInterface<std::pair<std::wstring, FilePermissionType>> {};

TEST_P(HeldGroup, TakesAnOkOnlyFromWhoCanHaveAdmittedTheUser)
{
    const auto& [admitter, permission] = GetParam();
    MemoryProfile::Group& held = bob.groups[offer.groupUri];
    held.stats.groupName = L"Mine";
    held.members = {{L"bob@example.com", FPT_Owner}, {admitter, permission}};
    // Both conditions count. Carol is an owner, but the OK comes from Alice; Alice as an editor
    // ranks below a manager. That leaves the last two of the four parameters, and the comparison
    // relies on the permissions being ordered by rank.
    const bool admits = admitter == L"alice@example.com" && permission >= FPT_Manager;

    EXPECT_EQ(bob.receive(ok()), admits ? HEC_NoError : HEC_RPFailedToAddMyGroupBecauseItIsAlreadyAdded);
    // The request is closed even when the OK is refused, so a later copy of that OK would find
    // nothing to answer.
    EXPECT_THAT(bob.requests, IsEmpty());
    // The name tells whose description won: a refusal leaves Bob's group as it was, without a key
    // from this exchange.
    EXPECT_EQ(bob.groups.at(offer.groupUri).stats.groupName, admits ? L"Holiday" : L"Mine");
    EXPECT_EQ(bob.groups.at(offer.groupUri).credentials.privateKey != nullptr, admits);
    EXPECT_EQ(bob.friends.contains(L"alice@example.com"), admits);
}

INSTANTIATE_TEST_SUITE_P(Members, HeldGroup,
                         testing::Values(std::pair{L"carol@example.com", FPT_Owner},
                                         std::pair{L"alice@example.com", FPT_Editor},
                                         std::pair{L"alice@example.com", FPT_Manager},
                                         std::pair{L"alice@example.com", FPT_Owner}));

TEST_F(Exchange, ReplayedMessagesHaveNoEffect)
{
    const SecByteBlock invitation = invite();
    ASSERT_EQ(bob.receive(invitation, 1), HEC_NoError);
    // A repeated invitation is no error. Its id is noted as handled, but no second record is made.
    EXPECT_EQ(bob.receive(invitation, 2), HEC_NoError);
    ASSERT_EQ(bob.acceptInvitation(), HEC_NoError);
    // This copy arrives after the acceptance and must not reappear as a new invitation.
    EXPECT_EQ(bob.receive(invitation, 3), HEC_NoError);
    EXPECT_THAT(bob.receivedInvitations, IsEmpty());
    EXPECT_THAT(bob.handledIds, ElementsAre(1, 2, 3));

    const SecByteBlock answer = bob.messagesToBeSent.at(0).encodedMessage;
    ASSERT_EQ(alice.receive(answer), HEC_NoError);
    // The first answer used up the sent invitation, so the second finds nothing to match and adds
    // no task.
    EXPECT_EQ(alice.receive(answer), HEC_MessageNoCorrespondingSentInvitationFound);
    EXPECT_THAT(alice.tasks, SizeIs(1));

    const SecByteBlock confirmation = alice.tasks.at(0).okReply.encodedMessage;
    ASSERT_EQ(bob.receive(confirmation), HEC_NoError);
    // Without this, the group that Bob already has could be the cause of the refusal. Now it can
    // only be the missing request.
    bob.groups.clear();
    EXPECT_EQ(bob.receive(confirmation), HEC_MessageNoCorrespondingSentRequestFound);
    EXPECT_THAT(bob.groups, IsEmpty());
}

TEST_F(Exchange, RefusesTheAnswerToWhatWasWithdrawn)
{
    // draftOk() has Alice verify Bob's request, so it must run before her invitation is removed.
    const SecByteBlock confirmation = seal(draftOk(), alice);

    // The id is copied because it lives in the record that the call removes.
    alice.removePendingSentInvitation(SecByteBlock(only(alice.sentInvitations).exchangeId));
    EXPECT_EQ(alice.receive(bob.messagesToBeSent.at(0).encodedMessage),
              HEC_MessageNoCorrespondingSentInvitationFound);
    EXPECT_THAT(alice.tasks, IsEmpty());

    bob.removePendingRequest(SecByteBlock(only(bob.requests).exchangeId));
    EXPECT_EQ(bob.receive(confirmation), HEC_MessageNoCorrespondingSentRequestFound);
    EXPECT_THAT(bob.groups, IsEmpty());
}

TEST_F(Exchange, RefusesTheAnswerToWhatIsOutOfDate)
{
    const SecByteBlock confirmation = seal(draftOk(), alice);
    const SecByteBlock answer = bob.messagesToBeSent.at(0).encodedMessage;
    // References and not copies, so that the times set below change what the profiles check.
    PendingInvitation& invitation = only(alice.sentInvitations);
    PendingRequest& request = only(bob.requests);

    // The end lies three hours back, beyond the two that are allowed.
    invitation.notAfter = request.notAfter = now() - threeHours;
    EXPECT_EQ(alice.receive(answer), HEC_MessageClientPendingInviteNotValidAfter);
    EXPECT_EQ(bob.receive(confirmation), HEC_MessageClientPendingRequestNotValidAfter);

    // The end is still in the past, yet the codes now complain about the start, so the start is
    // checked first. The records also survived the refusals above, or the answers would have found
    // nothing.
    invitation.notBefore = request.notBefore = now() + threeHours;
    EXPECT_EQ(alice.receive(answer), HEC_MessageClientPendingInviteNotValidBefore);
    EXPECT_EQ(bob.receive(confirmation), HEC_MessageClientPendingRequestNotValidBefore);
}

TEST(MessageTimes, AllowTwoHoursEitherWay)
{
    // A fixed time keeps the limits exact to the second: a difference of 7200 still passes, and
    // 7201 does not.
    constexpr std::int64_t noon = 1'700'000'000;
    EXPECT_FALSE(isTooEarly(noon, noon + 7200));
    EXPECT_TRUE(isTooEarly(noon, noon + 7201));
    EXPECT_FALSE(isTooLate(noon, noon - 7200));
    EXPECT_TRUE(isTooLate(noon, noon - 7201));
}

TEST_F(Exchange, StoresNoInvitationWithABadHeader)
{
    // Adding the two hours of tolerance to this value would overflow, so the check has to work
    // without that sum.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // Each function spoils one field of a good invitation. A start of -1 must count as too early
    // and not as a moment before 1970. An end that is one second past the last writable time is
    // refused as well, although it lies far ahead.
    const std::pair<std::function<void(Invite&)>, HalmoraErrorCode> cases[] = {
        {[](Invite& m) { m.notBefore = now() + threeHours; }, HEC_MessageServerNotValidBefore},
        {[](Invite& m) { m.notBefore = -1; }, HEC_MessageServerNotValidBefore}, // All 64 bits set.
        {[](Invite& m) { m.notAfter = now() - threeHours; }, HEC_MessageServerNotValidAfter},
        {[](Invite& m) { m.notAfter = ASN1::maxWritableTime + 1; }, HEC_MessageServerNotValidAfter},
        {[](Invite& m) { m.notAfter = largest; }, HEC_MessageServerNotValidAfter},
        {[](Invite& m) { m.version = 0; }, HEC_MessageServerOldVersion},
        {[](Invite& m) { m.recipientEmail = L"carol@example.com"; }, HEC_MessageClientInvitedIsNotMe}};

    for (const auto& [spoil, expected] : cases) {
        Invite draft = draftInvite();
        spoil(draft);
        // seal() does not look at what it signs, so the refusal has to come from Bob's side.
        EXPECT_EQ(bob.receive(seal(draft, alice)), expected);
    }
    EXPECT_THAT(bob.receivedInvitations, IsEmpty());
}

TEST_F(Exchange, StoresNoInvitationThatCannotBeWrittenEvenUnverified)
{
    Invite draft = draftInvite();
    draft.notAfter = ASN1::maxWritableTime + 1;
    Message message;
    // This only parses. Calling processMessage() directly then skips the verification, which would
    // refuse this end time earlier, and shows that writing the record fails by itself and leaves
    // nothing stored.
    ASN1::fromDer(seal(draft, alice), message);

    EXPECT_EQ(
        message.getUnsignedMessage().processMessage(bob, message.getUnsignedDer(), message.getHmac(), 1),
        HEC_ASN1TimeEncodingError);
    EXPECT_THAT(bob.receivedInvitations, IsEmpty());
}

TEST_F(Exchange, NobodyInvitesUnderAnotherName)
{
    const LogCapture log;
    Invite draft = draftInvite();
    // The draft still carries Alice's certificate, which does not go with Mallory's signature.
    EXPECT_EQ(bob.receive(seal(draft, mallory)), HEC_MessageSignatureError);
    EXPECT_TRUE(log.contains(HEC_MessageSignatureError));

    const IPrivAgreeKey& key = *mallory.credentials->privateKey;
    // A message is signed with the key that issued its sender's certificate. Certificate and
    // signer are therefore changed together from here on, so that the signature fits and a later
    // check has to refuse.
    draft.senderCertificate = certify(key, alice.user.email, mallory.user);
    EXPECT_EQ(bob.receive(seal(draft, mallory)), HEC_CertificateIsNotVerifiedAfterDecoding);

    // This signer claims Alice's address itself, so the addresses in the chain agree, but no CA
    // stands behind it.
    const TestUser unregistered{newSigner(L"alice", alice.user.email, nullptr, 4), alice.user.email, {}};
    draft.senderCertificate = certify(key, alice.user.email, unregistered);
    EXPECT_EQ(bob.receive(seal(draft, MemoryProfile(unregistered))),
              HEC_CertificateIsNotVerifiedAfterDecoding);

    // The chain of a user who may issue certificates is sound, whichever address he puts in them.
    const TestUser issuer{newSigner(L"mallory", mallory.user.email, &testCa(), 3), mallory.user.email, {}};
    // The chain now verifies, but the certificate says Alice where its issuer says Mallory, and
    // that difference is refused.
    draft.senderCertificate = certify(key, alice.user.email, issuer);
    EXPECT_EQ(bob.receive(seal(draft, MemoryProfile(issuer))), HEC_MessageClientRecursiveIssuerEmailCheck);

    // A certificate for signing, put where one for key agreement belongs.
    draft.senderCertificate = newSigner(L"mallory", mallory.user.email, &mallory.user).certificate;
    EXPECT_EQ(bob.receive(seal(draft, mallory)), HEC_CertificateIsNotForAgree);

    EXPECT_THAT(bob.receivedInvitations, IsEmpty());
}

TEST_F(Exchange, NobodyAnswersInTheInviteesPlace)
{
    Request draft = draftRequest(bob);
    // Bob's certificate with Mallory's signature.
    EXPECT_EQ(alice.receive(seal(draft, mallory)), HEC_MessageSignatureError);

    // Now certificate and signature fit each other, but the address is not the one that Alice
    // invited.
    draft.requesterCertificate = mallory.credentials->certificate;
    EXPECT_EQ(alice.receive(seal(draft, mallory)), HEC_MessageClientRecursiveIssuerEmailCheck);

    const TestUser issuer{newSigner(L"mallory", mallory.user.email, &testCa(), 3), mallory.user.email, {}};
    // The address is Bob's, as invited, but the issuer's is Mallory's, so looking at the
    // certificate's own address would not be enough.
    draft.requesterCertificate = certify(*mallory.credentials->privateKey, bob.user.email, issuer);
    EXPECT_EQ(alice.receive(seal(draft, MemoryProfile(issuer))), HEC_MessageClientRecursiveIssuerEmailCheck);

    draft.requesterCertificate = newSigner(L"bob", bob.user.email, &bob.user).certificate;
    EXPECT_EQ(alice.receive(seal(draft, bob)), HEC_CertificateIsNotForAgree);

    EXPECT_THAT(alice.tasks, IsEmpty());
    EXPECT_THAT(alice.friends, IsEmpty());
    EXPECT_EQ(alice.receive(seal(draftRequest(bob), bob)), HEC_NoError) << "the invitation is still open";
}

TEST_F(Exchange, FriendsAnswerOnlyUnderTheCertificatesOfTheirFirstExchange)
{
    // The capitals check that a friend is recognised however the address is written.
    const TestUser falseAlice = certifiedByTheService(L"ALICE@example.com");
    const TestUser falseBob = certifiedByTheService(bob.user.email);
    MemoryProfile serviceAsAlice(falseAlice);
    MemoryProfile serviceAsBob(falseBob);

    InvAdditionalDataSimple trap = offer;
    // Both places that name the group are changed, because an OK in which they differ from the
    // offer is refused for that reason alone.
    trap.groupUri = trap.groupStats.groupUri = Uri(L"kelvara:///trap/group");
    const auto forgedInvitation = [&] {
        Message invitation(Invite(SecByteBlock(), falseAlice.agreement.certificate,
                                  falseAlice.agreement.privateKey->clone(), bob.user.email, trap)
                               .clone());
        // Sending through a Message leaves a pending invitation in this profile, which it needs to
        // take Bob's answer as an honest client would.
        EXPECT_EQ(invitation.prepareToSend(serviceAsAlice), HEC_NoError);
        return ASN1::toDer(invitation);
    };
    // Bob answers one while Alice is a stranger still; the service confirms it once they are friends.
    const SecByteBlock genuineRequest = request();
    ASSERT_EQ(bob.receive(forgedInvitation()), HEC_NoError);
    ASSERT_EQ(bob.acceptInvitation(), HEC_NoError);
    ASSERT_EQ(serviceAsAlice.receive(bob.messagesToBeSent.back().encodedMessage), HEC_NoError);
    ASSERT_EQ(alice.receive(genuineRequest, requestId), HEC_NoError);
    // From here on Alice is Bob's friend, under her genuine certificate.
    ASSERT_EQ(bob.receive(alice.tasks.at(0).okReply.encodedMessage, okId), HEC_NoError);
    EXPECT_EQ(bob.receive(serviceAsAlice.tasks.at(0).okReply.encodedMessage),
              HEC_MessageClientInFriendListAndOtherCert);
    EXPECT_FALSE(bob.groups.contains(trap.groupUri));
    // The request to the false Alice stays open, since the refused OK does not close it.
    EXPECT_THAT(bob.requests, SizeIs(1));
    // A new invitation is now refused on arrival, whereas the same kind was stored while Alice was
    // a stranger.
    EXPECT_EQ(bob.receive(forgedInvitation()), HEC_MessageClientInFriendListAndOtherCert);
    EXPECT_THAT(bob.receivedInvitations, IsEmpty());

    // The same in the other direction: Bob has no invitation waiting, so draftRequest() first
    // delivers a genuine one, which the false Bob then answers.
    EXPECT_EQ(alice.receive(seal(draftRequest(serviceAsBob), serviceAsBob)),
              HEC_MessageClientInFriendListAndOtherCert);
    EXPECT_THAT(alice.tasks, SizeIs(1));
    EXPECT_TRUE(alice.friends.at(L" Bob@Example.com").certificate.equals(bob.user.certificate));
    EXPECT_EQ(alice.receive(seal(draftRequest(bob), bob)), HEC_NoError) << "the invitation is still open";
    EXPECT_THAT(alice.tasks, SizeIs(2));
}

TEST_F(Exchange, TheInviteeGainsNothingThatWasNotOffered)
{
    const Request honest = draftRequest(bob);
    // The honest answer already lists cloud. The additions are thus a second entry for it, a cloud
    // that was not offered, and the offered one in capitals.
    for (const Uri& otherCloud : {cloud, Uri(L"memory:///"), Uri(L"KELVARA:///")}) {
        Request draft = honest;
        draft.additionalData->cloudAccounts.emplace_back(otherCloud, mallory.user.email);
        EXPECT_EQ(alice.receive(seal(draft, bob)), HEC_MessageClientRecursiveIssuerEmailCheck) << otherCloud;
    }

    Request draft = honest;
    // The request is accepted, but the task takes the group from Alice's own offer, so naming
    // another group gains nothing.
    draft.additionalData->groupUri = Uri(L"kelvara:///vault/group");
    ASSERT_EQ(alice.receive(seal(draft, bob)), HEC_NoError);
    EXPECT_EQ(alice.tasks.at(0).groupUri, offer.groupUri);
}

TEST_F(Exchange, RefusesARequestWithABadSecret)
{
    Request draft = draftRequest(bob);
    // The cast throws if the receiver's key is not an RSA key.
    const auto encryptedFor = [](const MemoryProfile& receiver, std::size_t size) {
        const IPubAgreeKey& key = receiver.credentials->certificate.getPublicAgreeKey();
        return std::make_shared<RSAPubAgreeInfo>(
            dynamic_cast<const PubAgreeKeyRSA&>(key).encrypt(randomBytes(size)));
    };

    // Alice cannot decrypt what was encrypted for Mallory.
    draft.agreeInfo = encryptedFor(mallory, 64);
    EXPECT_EQ(alice.receive(seal(draft, bob)), HEC_MessageUnknownAgreementError);
    // One byte less than the 64 that are needed.
    draft.agreeInfo = encryptedFor(alice, 63);
    EXPECT_EQ(alice.receive(seal(draft, bob)), HEC_MessageAgreedKeyIsTooSmall);
    // The size is right, but these are not the bytes that the draft's HMAC key was derived from.
    draft.agreeInfo = encryptedFor(alice, 64);
    EXPECT_EQ(alice.receive(seal(draft, bob)), HEC_MessageHMACError);
    EXPECT_THAT(alice.friends, IsEmpty());
}

TEST_F(Exchange, OnlyTheInviterConfirmsAndOnlyTheOfferedGroup)
{
    const OK honest = draftOk();
    EXPECT_EQ(bob.receive(seal(honest, mallory)), HEC_MessageSignatureError);

    const Uri other(L"kelvara:///trap/group");
    // The OK names the group twice, in its own field and in the group's description. Each is
    // changed alone, so checking just one of them would let the other through.
    OK namesOther = honest;
    namesOther.additionalData->groupUri = other;
    EXPECT_EQ(bob.receive(seal(namesOther, alice)), HEC_MessageInvitationAndRequestAddDataTypeDoesNotMatch);
    OK describesOther = honest;
    describesOther.additionalData->groupStats.groupUri = other;
    EXPECT_EQ(bob.receive(seal(describesOther, alice)),
              HEC_MessageInvitationAndRequestAddDataTypeDoesNotMatch);

    const Parts parts = partsOf(seal(honest, alice));
    // These are true beginnings of the 64-byte HMAC, so a comparison over the received length
    // would accept them. The signature covers only the DER part and still fits.
    for (const std::size_t kept : {0, 63}) {
        const SecByteBlock cutHmac(parts.hmac.data(), kept);
        EXPECT_EQ(bob.receive(envelope(parts.der, parts.signature, cutHmac)), HEC_MessageHMACError);
    }
    EXPECT_THAT(bob.groups, IsEmpty());
    EXPECT_THAT(bob.friends, IsEmpty());
}

TEST_F(Exchange, NoChangedOrCutReplyIsAccepted)
{
    const auto expectAllRefused = [](const SecByteBlock& bytes, MemoryProfile& receiver, std::size_t step) {
        for (std::size_t i = 0; i < bytes.size(); i += step) {
            SecByteBlock changed = bytes;
            // Flipping two bits always gives a different byte. Which check notices depends on the
            // position, so any error will do.
            changed[i] ^= 0x41;
            EXPECT_NE(receiver.receive(changed), HEC_NoError) << "changed at " << i;
            // Cut to the first i bytes, which at i = 0 is an empty message.
            EXPECT_EQ(receiver.receive(SecByteBlock(bytes.data(), i)), HEC_MessageUnknownSerializationError);
        }
        EXPECT_THAT(receiver.friends, IsEmpty());
        // The intact bytes come last: they show that the failures spoiled nothing, and they bring
        // the receiver to the next step.
        EXPECT_EQ(receiver.receive(bytes), HEC_NoError);
    };

    expectAllRefused(request(), alice, 7);
    // The task exists only because the call above ended with Alice accepting the request.
    expectAllRefused(alice.tasks.at(0).okReply.encodedMessage, bob, 1);
}

} // namespace
} // namespace Halmora::Testing
