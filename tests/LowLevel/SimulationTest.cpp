/*
 * Pins down what is particular to the simulation: how it numbers things, which refusals it throws
 * instead of returning, and how it behaves with several threads. The first half works on an
 * in-memory store with one share and one object in it, through helpers that upload, download or
 * delete and return an outcome with error, etag and bytes. The second half calls the local account
 * services, directly or through a Simulation with ready-made users. Many expected values are
 * running numbers, so an extra call early in a test can shift those after it.
 */
#include "support/LowLevel/Simulation.h"

#include "support/LowLevel/StoreCalls.h"
#include "support/Util/TestSupport.h"

#include <thread>

// Where the simulation goes its own way. What it shares with the service is in the scenario tests.

namespace Halmora::Testing {
namespace {

using namespace LowLevel;

// The members are initialised in this order, and each needs the one before: the object lies in the
// share, the share in the store.
class InMemoryCloud : public ::testing::Test {
protected:
    const std::shared_ptr<ILowLevelFileSystem> store =
        memoryStoreOf(L"alice@example.com", std::make_shared<MemoryBlob>());
    const Uri share = newShareIn(*store);
    const Uri object = newObjectIn(*store, share);
};

TEST_F(InMemoryCloud, CountsSharesObjectsAndVersionsFromOne)
{
    EXPECT_EQ(object.toString(), L"memory:///1/1");
    // The second object is number 2 although it is the first in its share: objects are counted
    // across the store, not within each share.
    EXPECT_EQ(newObjectIn(*store, newShareIn(*store)).toString(), L"memory:///2/2");
    // The refused upload uses up no version, so the next one still gets etag 1.
    EXPECT_EQ(uploadTo(*store, object, "early", deletedMarker).error, HEC_LowLevelUnknownError);
    EXPECT_EQ(uploadTo(*store, object, "first").etag, L"1");
    EXPECT_EQ(uploadTo(*store, object, "second", L"1").etag, L"2");
    EXPECT_EQ(downloadFrom(*store, object, L"2").bytes, "second");
    EXPECT_EQ(deleteFrom(*store, object, L"2").error, HEC_NoError);

    // Changes after version 1 are the second upload and the deletion, versions 2 and 3, hence two
    // hints and the new stamp 3. Both hints name the same object and carry the same etag, although
    // one stems from an upload.
    std::wstring stamp = L"1";
    std::vector<ChangeHint> changes;
    EXPECT_EQ(store->getChanges(share, stamp, changes), HEC_NoError);
    EXPECT_EQ(changes, std::vector(2, ChangeHint{object, L"4294967295"}));
    EXPECT_EQ(stamp, L"3");
    EXPECT_EQ(store->getChanges(Uri(L"memory:///9/"), stamp, changes), HEC_CloudUriNeverExisted);
}

TEST_F(InMemoryCloud, KeepsAnObjectDeletedThatWasNeverUploaded)
{
    // The call reports an error and takes effect all the same: the object can't be uploaded
    // afterwards.
    EXPECT_EQ(deleteFrom(*store, object, invalidMarker).error, HEC_CloudUriDeleted);
    EXPECT_EQ(uploadTo(*store, object, "late").error, HEC_CloudUriDeleted);
}

TEST_F(InMemoryCloud, LetsAnOwnerShutHimselfOut)
{
    // An empty list takes away the owner's rights too. From then on, changing permissions and
    // uploading are both refused, but with different codes.
    EXPECT_EQ(store->setShareContainerPermission(share, {}), HEC_NoError);
    EXPECT_EQ(store->setShareContainerPermission(share, {}), HEC_CloudNoPermission);
    EXPECT_EQ(uploadTo(*store, object, "content").error, HEC_CloudAuthenticationError);
}

TEST_F(InMemoryCloud, ThrowsOnAForeignUriAndReleasesTheBinder)
{
    // A URI is foreign if it has another scheme, names a host or is empty. What is thrown is a
    // plain const char*, which a handler for std::exception doesn't catch. The outcomes show that
    // the binder is let go even then.
    StoreOutcome upload, download, deletion;
    EXPECT_THROW(store->createSink(binderFor(Uri(L"kelvara:///1/1"), L"1", upload)), const char*);
    EXPECT_THROW(store->createSource(binderFor(Uri(L"memory://host/1/1"), L"1", download)), const char*);
    EXPECT_THROW(store->deleteFile(binderFor(emptyUri, L"1", deletion)), const char*);
    EXPECT_TRUE(upload.binderReleased && download.binderReleased && deletion.binderReleased);
}

TEST_F(InMemoryCloud, RefusesASecondMessageEnd)
{
    StoreOutcome outcome;
    const auto sink = store->createSink(binderFor(object, invalidMarker, outcome));
    sink->MessageEnd();
    EXPECT_CODE(sink->MessageEnd(), HEC_SecondMessageEnd);
}

TEST_F(InMemoryCloud, SplitsACredentialAtItsFirstBar)
{
    // Starts with an error so that the check can tell whether the call wrote to it. Without a bar
    // the result is null while the error says success, so a caller has to test the pointer.
    HalmoraErrorCode error = HEC_UnknownError;
    EXPECT_EQ(store->createAuthData(CredentialType::UserAndSecret, L"bob", error), nullptr);
    EXPECT_EQ(error, HEC_NoError);
    const auto authData = store->createAuthData(CredentialType::UserAndSecret, L"bob|se|cret", error);
    EXPECT_EQ(authData->user, L"bob");
    EXPECT_EQ(authData->credential, L"se|cret");
}

TEST_F(InMemoryCloud, LosesNoUpdateBetweenThreads)
{
    // Each thread reads the content, adds one character and uploads it under the etag just read.
    // If another thread got in between, the upload fails, nothing is counted and the loop starts
    // over from the new content.
    constexpr std::size_t threadCount = 4, appendsEach = 50;
    uploadTo(*store, object, "");
    {
        // The threads are joined when this block ends, before the final count of 4 times 50, or
        // 200 characters.
        std::vector<std::jthread> threads;
        while (threads.size() < threadCount) {
            threads.emplace_back([this] {
                for (std::size_t appended = 0; appended < appendsEach;) {
                    const StoreOutcome current = downloadFrom(*store, object);
                    appended +=
                        uploadTo(*store, object, current.bytes + "x", current.etag).error == HEC_NoError;
                }
            });
        }
    }
    EXPECT_EQ(downloadFrom(*store, object).bytes.size(), threadCount * appendsEach);
}

TEST(LocalServices, DrawCodesAndEtagsFromOneCounter)
{
    LocalDb database;
    const SecByteBlock key = ICA::PrivSignKeyRSA(testRandom(), 1024).publicKeyPem();
    // The key is parsed at sign-up, and a bad one ends in the decoder's exception, not in an error
    // code.
    EXPECT_THROW(
        database.registerUser(toBytes("no key"), L"a@example.com", L"A", L"A", L"pw", SecByteBlock()),
        CryptoPP::BERDecodeErr);
    for (const wchar_t* email : {L"a@example.com", L"b@example.com", L"c@example.com"})
        EXPECT_EQ(database.registerUser(key, email, L"Any", L"One", L"pw", SecByteBlock()), HEC_NoError);

    std::wstring etag;
    SecByteBlock profile;
    EXPECT_EQ(database.getRoamingProfile(L"a@example.com", L"pw", etag, profile), HEC_NoError);
    // Etags and validation codes both come from the one counter, written as eight hexadecimal
    // digits: 4 here and 10 for the code below. Registering another user before these would change
    // the numbers.
    EXPECT_EQ(etag, L"\"0x00000004\"");
    EXPECT_EQ(database.getValidationCode(L"c@example.com"), L"0000000a");
    EXPECT_EQ(database.getRoamingProfile(L"d@example.com", L"pw", etag, profile), HEC_CloudUriDeleted);
    // The lock is passed in, so the caller holds the database for the duration of the call. The
    // recipient has registered but not validated her address, which is enough for a refusal.
    EXPECT_EQ(database.sendMessage(database.lockExclusively(), L"a@example.com", L"b@example.com", key),
              HEC_LowLevelUserNotValidated);
}

TEST(LocalServices, AcceptOnlyCertificatesOfTheirOwnAuthority)
{
    Simulation simulation;
    const SimulatedUser& alice = simulation.user(L"alice@example.com");
    // Made for the same address as alice's, so only its issuer can be the reason for the refusal.
    const SecByteBlock foreign = testUser(alice.email).certificate.toPem();
    std::wstring etag;
    SecByteBlock profile;

    EXPECT_CODE(alice.profiles->downloadRoamingProfile(foreign, alice.privateKeyPem, etag, profile),
                HEC_CertificateIsNotVerifiedAfterDecoding);
    EXPECT_CODE(alice.registration->createMessageService(foreign, alice.privateKeyPem),
                HEC_CertificateIsNotVerifiedAfterDecoding);
    // The failed creation has left the earlier message service in place. Where none was ever
    // created, the getter throws and doesn't return null.
    EXPECT_EQ(alice.registration->getMessageService(), alice.messages);
    EXPECT_THROW(LocalRegistrationService(simulation.database).getMessageService(), std::runtime_error);
}

TEST(LocalServices, DeleteNoAccount)
{
    Simulation simulation;
    const SimulatedUser& alice = simulation.user(L"alice@example.com");
    // Reports success but keeps the account, as the next check shows. Only an unknown address gets
    // an error.
    EXPECT_EQ(alice.registration->deleteUser(alice.email), HEC_NoError);
    EXPECT_EQ(simulation.database->checkUser(alice.email), HEC_NoError);
    EXPECT_EQ(alice.registration->deleteUser(L"nobody@example.com"), HEC_LowLevelUserNotExist);
    // An unknown address is answered as if it had been validated already.
    EXPECT_EQ(alice.registration->resendVerifyEmail(L"nobody@example.com"), HEC_LowLevelUserAlreadyValidated);
}

} // namespace
} // namespace Halmora::Testing
