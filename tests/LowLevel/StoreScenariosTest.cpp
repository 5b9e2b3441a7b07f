/*
 * Checks the behaviour that both kinds of store share: versions, deletion, permissions and lists
 * of changes. For each test the fixture signs alice and bob in to one backing, either a loopback
 * service or a memory blob, so that what one of them does is visible to the other. Alice then
 * creates a share and names an object in it, to which bob has no access until a test grants it.
 * Transfers go through helpers that return a StoreOutcome, and the ETag in it is what the next
 * change of that object has to name.
 */
#include "support/LowLevel/Simulation.h"
#include "support/LowLevel/StoreCalls.h"
#include "support/LowLevel/TestService.h"

// What the layers above may expect of any store. Every scenario runs against the service's client and against
// the in-memory cloud.

namespace Halmora::Testing {
namespace {

using namespace LowLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const std::wstring aliceEmail = L"alice@example.com";
const std::wstring bobEmail = L"bob@example.com";

class AnyStore : public ::testing::TestWithParam<std::string> {
protected:
    // Runs while the members are being initialized, so it may use only the service and the blob,
    // which are declared before alice and bob.
    std::shared_ptr<ILowLevelFileSystem> signIn(const std::wstring& email) const
    {
        return service ? service->storeFor(service->addUser(StringHelper::toUtf8(email)))
                       : memoryStoreOf(email, blob);
    }

    // Replaces the whole list with alice and bob, so anyone else added before is removed. A failed
    // ASSERT leaves just this helper, and the test goes on.
    void makeBob(FilePermissionType permission) const
    {
        ASSERT_EQ(
            alice->setShareContainerPermission(share, {{aliceEmail, FPT_Owner}, {bobEmail, permission}}),
            HEC_NoError);
    }

    /// The ETag of every object that has changed since the stamp.
    std::map<Uri, std::wstring> changesSince(std::wstring& stamp) const
    {
        std::vector<ChangeHint> hints;
        EXPECT_EQ(alice->getChanges(share, stamp, hints), HEC_NoError);
        std::map<Uri, std::wstring> changes;
        // try_emplace keeps an entry that is already there, so an object may be listed twice, but
        // only with the same ETag.
        for (const ChangeHint& hint : hints)
            EXPECT_EQ(changes.try_emplace(hint.uri, hint.etag).first->second, hint.etag);
        return changes;
    }

    // Null for the memory store; that is how the rest of the fixture tells the two kinds apart.
    const std::unique_ptr<TestService> service =
        GetParam() == "Service" ? std::make_unique<TestService>() : nullptr;
    const std::shared_ptr<MemoryBlob> blob = std::make_shared<MemoryBlob>();
    const std::shared_ptr<ILowLevelFileSystem> alice = signIn(aliceEmail);
    const std::shared_ptr<ILowLevelFileSystem> bob = signIn(bobEmail);
    const Uri share = newShareIn(*alice);
    const Uri object = newObjectIn(*alice, share);
};

// The parameter doubles as the name of the test, so it may contain only what is allowed there,
// such as letters and digits.
INSTANTIATE_TEST_SUITE_P(, AnyStore, ::testing::Values("Service", "Memory"),
                         [](const auto& test) { return test.param; });

TEST_P(AnyStore, ReturnsWhatWasUploadedUnderItsEtag)
{
    for (const std::size_t size : {0, 1, 300'000}) {
        const Uri uri = newObjectIn(*alice, share);
        const std::string bytes(asText(randomBytes(size)));
        const StoreOutcome uploaded = uploadTo(*alice, uri, bytes);
        const StoreOutcome downloaded = downloadFrom(*alice, uri);

        EXPECT_EQ(uri.path, share.path);
        EXPECT_EQ(uploaded.error, HEC_NoError);
        EXPECT_EQ(downloaded.error, HEC_NoError);
        EXPECT_NE(uploaded.etag, L"");
        EXPECT_EQ(downloaded.etag, uploaded.etag);
        EXPECT_TRUE(downloaded.bytes == bytes) << size;
        // A binder kept after the transfer could be told of something long after its caller had
        // moved on.
        EXPECT_TRUE(uploaded.binderReleased && downloaded.binderReleased);
    }
}

TEST_P(AnyStore, EndsADownloadWithOneMessageEnd)
{
    uploadTo(*alice, object, "content");
    StoreOutcome outcome;
    const auto source = alice->createSource(binderFor(object, invalidMarker, outcome));
    CryptoPP::MeterFilter meter;
    // The source owns the Redirector, which passes everything on to the meter without owning it,
    // so the meter can be read afterwards.
    source->Attach(new CryptoPP::Redirector(meter));
    source->PumpAll();

    EXPECT_EQ(meter.GetTotalBytes(), 7U);
    EXPECT_EQ(meter.GetTotalMessages(), 1U);
}

TEST_P(AnyStore, ChangesOnlyTheVersionThatTheCallerKnows)
{
    const std::wstring first = uploadTo(*alice, object, "first").etag;
    const std::wstring second = uploadTo(*alice, object, "second", first).etag;
    EXPECT_NE(second, first);

    // Three ways of not knowing the current version: an outdated ETag, none at all, and one that
    // is uncertain. None of them may overwrite or delete.
    for (const std::wstring& stale : {first, std::wstring(invalidMarker), std::wstring(unknownMarker)}) {
        EXPECT_EQ(uploadTo(*alice, object, "lost update", stale).error, HEC_CloudEtagConflict);
        EXPECT_EQ(deleteFrom(*alice, object, stale).error, HEC_CloudEtagConflict);
    }
    // Naming the old version is no obstacle to reading: it doesn't match, so the current content
    // comes with its own ETag.
    const StoreOutcome current = downloadFrom(*alice, object, first);
    EXPECT_EQ(current.bytes, "second");
    EXPECT_EQ(current.etag, second);
}

TEST_P(AnyStore, LetsTheFirstOfTwoOverlappingUploadsToEndWin)
{
    const std::wstring etag = uploadTo(*alice, object, "base").etag;
    StoreOutcome slow;
    const auto sink = alice->createSink(binderFor(object, etag, slow));
    // The slow upload starts first and names a version that is current at this point.
    sink->Put('s');

    EXPECT_EQ(uploadTo(*alice, object, "quick", etag).error, HEC_NoError);
    // The version is compared when the upload ends. By then the quick one has replaced the base,
    // so the slow one loses although it began earlier.
    sink->MessageEnd();
    EXPECT_EQ(slow.error, HEC_CloudEtagConflict);
    EXPECT_EQ(downloadFrom(*alice, object).bytes, "quick");
}

TEST_P(AnyStore, StoresNothingOfAnAbandonedUpload)
{
    const std::size_t earlierRequests = service ? service->requestCount() : 0;
    StoreOutcome abandoned;
    const SecByteBlock bytes = randomBytes(300'000);
    // The sink is a temporary, destroyed at the end of this statement without the end of its
    // message.
    alice->createSink(binderFor(object, invalidMarker, abandoned))->Put(bytes, bytes.size());
    // Lets the abandoned request reach the service before the download looks for the object. The
    // memory store has no requests to wait for.
    ASSERT_TRUE(!service || service->waitForRequests(earlierRequests + 1));

    EXPECT_TRUE(abandoned.binderReleased);
    EXPECT_EQ(abandoned.etag, L"");
    EXPECT_EQ(downloadFrom(*alice, object).error, HEC_CloudUriNeverExisted);
}

TEST_P(AnyStore, NeverBringsADeletedObjectBack)
{
    const std::wstring etag = uploadTo(*alice, object, "content").etag;
    EXPECT_EQ(deleteFrom(*alice, object, etag).error, HEC_NoError);
    std::wstring stamp;
    // An empty stamp lists the changes from the beginning. A deletion is one of them and has an
    // ETag of its own.
    const std::wstring etagOfDeletion = changesSince(stamp).at(object);

    // Even the ETag of the deletion, the latest there is, must not allow an upload; the name stays
    // used up.
    for (const std::wstring& known : {etag, etagOfDeletion, std::wstring(invalidMarker)})
        EXPECT_EQ(uploadTo(*alice, object, "revived", known).error, HEC_CloudUriDeleted);
    EXPECT_EQ(downloadFrom(*alice, object).error, HEC_CloudUriDeleted);
    EXPECT_EQ(deleteFrom(*alice, object, etag).error, HEC_CloudUriDeleted);
}

TEST_P(AnyStore, GivesEachPermissionItsRights)
{
    constexpr HalmoraErrorCode refused = HEC_CloudAuthenticationError;
    const struct {
        FilePermissionType permission;
        HalmoraErrorCode reading, writing;
        bool manages;
    } cases[] = {{FPT_Reader, HEC_NoError, refused, false},
                 {FPT_Editor, HEC_NoError, HEC_NoError, false},
                 {FPT_Manager, HEC_NoError, HEC_NoError, true},
                 {FPT_None, refused, refused, false}};
    // Carol has to exist as a user before anyone can add her to the share.
    signIn(L"carol@example.com");

    for (const auto& [permission, reading, writing, manages] : cases) {
        SCOPED_TRACE(permission);
        makeBob(permission);
        // A new object for each permission, because an editor or a manager deletes it below.
        const Uri uri = newObjectIn(*alice, share);
        const std::wstring etag = uploadTo(*alice, uri, "content").etag;

        EXPECT_EQ(downloadFrom(*bob, uri).error, reading);
        EXPECT_EQ(uploadTo(*bob, newObjectIn(*bob, share), "new").error, writing);
        EXPECT_EQ(deleteFrom(*bob, uri, etag).error, writing);
        // Looks through alice's eyes whether bob's deletion took effect or was refused without a
        // trace.
        EXPECT_EQ(downloadFrom(*alice, uri).error, writing == refused ? HEC_NoError : HEC_CloudUriDeleted);
        const HalmoraErrorCode addingCarol = bob->setShareContainerPermission(
            share, {{aliceEmail, FPT_Owner}, {bobEmail, permission}, {L"carol@example.com", FPT_Reader}});
        // Compares success alone, so the stores may differ in the code with which they refuse.
        EXPECT_EQ(addingCarol == HEC_NoError, manages);
    }
}

TEST_P(AnyStore, ShutsOutWhoeverIsMissingFromTheMembers)
{
    uploadTo(*alice, object, "content");
    EXPECT_EQ(downloadFrom(*bob, object).error, HEC_CloudAuthenticationError);
    makeBob(FPT_Editor);
    EXPECT_EQ(downloadFrom(*bob, object).bytes, "content");

    EXPECT_EQ(alice->setShareContainerPermission(share, {{aliceEmail, FPT_Owner}}), HEC_NoError);
    // Bob hasn't signed in again, so the loss of his rights has to take effect on a session that
    // already worked.
    EXPECT_EQ(downloadFrom(*bob, object).error, HEC_CloudAuthenticationError);
}

TEST_P(AnyStore, ListsTheChangesOfOneShareSinceAStamp)
{
    using Changes = std::map<Uri, std::wstring>;
    const Uri other = newObjectIn(*alice, share);
    const std::wstring otherEtag = uploadTo(*alice, other, "other").etag;
    // The inner upload runs first and gives the ETag that the outer one replaces. The list must
    // then show only the second version.
    const std::wstring etag = uploadTo(*alice, object, "second", uploadTo(*alice, object, "first").etag).etag;
    uploadTo(*alice, newObjectIn(*alice, newShareIn(*alice)), "elsewhere");

    std::wstring stamp;
    EXPECT_EQ(changesSince(stamp), (Changes{{object, etag}, {other, otherEtag}}));
    // Names no version of an object that exists, so it is refused and must leave no change behind.
    uploadTo(*alice, object, "refused");
    // The call before moved the stamp forward, so changes already told don't come again.
    EXPECT_THAT(changesSince(stamp), IsEmpty());

    deleteFrom(*alice, other, otherEtag);
    EXPECT_THAT(changesSince(stamp), ElementsAre(Pair(other, ::testing::Ne(otherEtag))));
}

} // namespace
} // namespace Halmora::Testing
