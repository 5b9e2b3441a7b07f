/*
 * Runs the store's client against a loopback service that can be told to fail, and checks what
 * reaches the binder, the chain, the wire and the counters. The fixture signs alice in, creates a
 * share, names an object in it and restarts the statistics, so that a test counts its own traffic.
 * Its helpers stream that object in steps and give back a Report, which the binder and the sink
 * fill by reference while the transfer runs. Most failures are set up first as a fault for a named
 * call, which the next matching request uses up. The tests of change lists and of long replies
 * call the store directly and also measure its memory.
 */
#include "LowLevel/Service/ChangeListing.h"
#include "LowLevel/Service/KelvaraLowLevelFileSystem.h"
#include "support/LowLevel/StoreCalls.h"
#include "support/LowLevel/TestService.h"

#include <boost/thread/thread_only.hpp>

#include <future>

// What is special to the service's store: the wire, its faults and the counters.

namespace Halmora::Testing {
namespace {

using namespace LowLevel;
using Loopback::Fault;
using testing::ElementsAre;
using testing::IsEmpty;

/// All that a store has told a binder, and handed to a chain.
struct Report {
    // Kept as lists in order of arrival, so that a value reported twice shows up as clearly as one
    // that is missing.
    std::vector<std::wstring> etags;
    std::vector<HalmoraErrorCode> errors;
    std::string bytes;
    int messageEnds = 0;
};

// Holds the report by reference, so the report must outlive the sink or source that was given the
// binder. A new ETag goes to the report alone: getLastKnownEtag goes on answering with the version
// that the test named at the start.
struct ReportingBinder : ILowLevelFileInfoBinder {
    ReportingBinder(Report& report, Uri uri, std::wstring etag)
        : report(report), uri(std::move(uri)), etag(std::move(etag))
    {}

    Uri getUri() const override { return uri; }
    std::wstring getLastKnownEtag() const override { return etag; }
    void setEtag(const std::wstring& newEtag) override { report.etags.push_back(newEtag); }
    void setCloudError(HalmoraErrorCode code) override { report.errors.push_back(code); }

    Report& report;
    const Uri uri;
    const std::wstring etag;
};

// Ends the chain of a download. A source owns what is attached to it, hence the plain new where it
// is used, but the report stays with the test and must outlive the source.
struct ReportingSink : CryptoPP::Bufferless<CryptoPP::Sink> {
    explicit ReportingSink(Report& report) : report(report) {}

    std::size_t Put2(const byte* bytes, std::size_t length, int messageEnd, bool) override
    {
        // When a message ends, Crypto++ passes a null pointer with a length of 0, which appends
        // nothing.
        report.bytes.append(bytes, bytes + length);
        // For an end that is to travel down the whole chain messageEnd is -1, so it is compared
        // with zero instead of being added up.
        report.messageEnds += messageEnd != 0;
        // In Crypto++ the result is the number of bytes not processed, so 0 tells the source that
        // all were taken and it may go on.
        return 0;
    }

    Report& report;
};

class StoreClient : public testing::Test {
protected:
    // The order matters: a share can be created only by a signed-in user, and the object gets its
    // name within that share.
    StoreClient()
    {
        EXPECT_EQ(signIn(alice), HEC_NoError);
        share = store.createShareContainer(store.getRootUri(), error).value();
        object = store.newChildUri(share, error).value();
        // Drops the requests of the set-up from the counters, or the exact totals expected below
        // would be off.
        store.getPerfStats(true);
    }

    // Suits only a credential that createAuthData accepts, as the result is dereferenced at once.
    // Tests of refused credentials call createAuthData themselves.
    HalmoraErrorCode signIn(const Loopback::Credentials& user)
    {
        return store.setAuthData(
            *store.createAuthData(CredentialType::CertificateAndKey, credentialText(user), error));
    }

    // The default marker is for a caller that knows no version, as before a first upload. The
    // object is read at the time of the call, so a test that assigns another one redirects its
    // later transfers.
    std::unique_ptr<ReportingBinder> bind(Report& report, const std::wstring& etag = invalidMarker) const
    {
        return std::make_unique<ReportingBinder>(report, object, etag);
    }

    // Streams the content as a new version over the one named by etag. Empty content makes no Put
    // at all, just the end of the message; 20'000 bytes make two Puts. If the store gives no sink,
    // the report holds whatever it told the binder.
    Report upload(const SecByteBlock& content, const std::wstring& etag = invalidMarker)
    {
        Report report;
        // The sink ends with this block, before the report that its binder refers to is returned.
        if (const auto sink = store.createSink(bind(report, etag))) {
            for (std::size_t at = 0; at < content.size(); at += step)
                sink->Put(content.data() + at, std::min(step, content.size() - at));
            // Commits the upload. It is also called when an earlier Put was refused, since the
            // loop ignores the results; a failed stream must still report a single error.
            sink->MessageEnd();
        }
        return report;
    }

    // Pumps the object into a ReportingSink. Pump returns the number of bytes moved, so the loop
    // stops at 0, be it after the last byte or after a failure; the report tells which it was.
    Report download(const std::wstring& etag = invalidMarker)
    {
        Report report;
        if (const auto source = store.createSource(bind(report, etag))) {
            source->Attach(new ReportingSink(report));
            while (source->Pump(step) > 0) {
            }
            // Asked for whatever happened before. The tests of failed downloads expect no message
            // end in the report, so the store's source has to let this one through after a
            // complete download only.
            source->AttachedTransformation()->MessageEnd();
        }
        return report;
    }

    // The largest object below, of 1'000'003 bytes, takes 101 Puts, the last of them with 3 bytes.
    static constexpr std::size_t step = 10'000;

    // Declared first because alice and the store are built from it. Members are destroyed in
    // reverse order, so the service also outlives the store that talks to it.
    TestService service;
    const Loopback::Credentials alice = service.addUser("alice@example.com");
    Impl::KelvaraLowLevelFileSystem store{service.sentinel};
    HalmoraErrorCode error = HEC_NoError;
    Uri share;
    Uri object;
};

// Writes seven versions of one object and reads each back before the next replaces it.
TEST_F(StoreClient, StreamsObjectsOfAnySizeInChunksAndCountsThem)
{
    std::wstring etag = invalidMarker;
    std::int64_t total = 0;
    for (const std::size_t size : {0, 1, 16'371, 16'372, 20'000, 65'524, 1'000'003}) {
        SCOPED_TRACE(size);
        const SecByteBlock content = randomBytes(size);
        const Report sent = upload(content, etag);
        ASSERT_THAT(sent.errors, IsEmpty());
        // The next upload has to name this version, or it would be refused as a conflict.
        etag = sent.etags.at(0);
        total += static_cast<std::int64_t>(size);

        const Loopback::Request request = service.requests().back();
        EXPECT_TRUE(request.body == asText(content));
        EXPECT_EQ(request.headers.at("Transfer-Encoding"), "chunked");
        // With an Expect header the client could hold back the body until the service agrees to
        // take it.
        EXPECT_FALSE(request.headers.contains("Expect"));

        const Report received = download();
        EXPECT_TRUE(received.bytes == asText(content));
        EXPECT_THAT(received.etags, ElementsAre(etag));
        EXPECT_THAT(received.errors, IsEmpty());
        EXPECT_EQ(received.messageEnds, 1);
    }

    const LLFSPerfStat stats = store.getPerfStats(true);
    // Seven sizes, each sent and fetched once, make 14 requests, and only the first upload creates
    // the object. The extra parentheses keep the macro from splitting its argument at the commas
    // within the braces.
    EXPECT_THAT((std::array{stats.uploadsCompleted, stats.downloadsStarted, stats.requests, stats.newFiles}),
                ElementsAre(7, 7, 14, 1));
    // Both totals are the sum of the sizes, 1'118'271 bytes: the framing of the chunks doesn't
    // count.
    EXPECT_THAT((std::array{stats.bytesUploaded, stats.bytesDownloaded}), ElementsAre(total, total));
    // Passing true above closed the period. The counters start again from zero, and the new period
    // begins exactly where the old one ended, so no time falls between two reports.
    EXPECT_EQ(store.getPerfStats(false).requests, 0);
    EXPECT_EQ(store.getPerfStats(false).periodStart, stats.periodEnd);
}

// A flush may push bytes to the service, but just the end of the message makes them an object.
TEST_F(StoreClient, StoresNothingOfAnUploadThatWasFlushedButNeverEnded)
{
    Report report;
    auto sink = store.createSink(bind(report));
    sink->Put(randomBytes(100'000), 100'000);
    sink->Put(0x55);
    sink->Flush(true);
    // Signing in and creating the share took one request each, so the upload's is the third.
    const std::size_t requests = 3;
    // Waits until the service has seen the request. Otherwise the sink could be gone before there
    // was an upload to abandon.
    ASSERT_TRUE(eventually([&] { return service.requestCount() == requests; }));
    // Destroying the sink without MessageEnd gives the upload up. That is the caller's own choice,
    // so the binder hears neither an ETag nor an error.
    sink.reset();

    ASSERT_TRUE(service.waitForRequests(requests));
    EXPECT_THAT(report.etags, IsEmpty());
    EXPECT_THAT(report.errors, IsEmpty());
    EXPECT_THAT(download().errors, ElementsAre(HEC_CloudUriNeverExisted));
}

TEST_F(StoreClient, RefusesFurtherBytesOnceTheServiceHasAnswered)
{
    // A success that arrives before the body was read can't vouch for the bytes, so its ETag must
    // not reach the binder.
    Fault earlySuccess = Fault::reply(200, R"({"ETag":"1"})");
    earlySuccess.readsBody = false;
    const SecByteBlock block = randomBytes(step);

    for (const auto& [fault, code] : {std::pair{Fault::earlyError("EtagError"), HEC_CloudEtagConflict},
                                      std::pair{earlySuccess, HEC_LowLevelUnknownError}}) {
        service.fail("uploadfile", fault);
        Report report;
        const auto sink = store.createSink(bind(report));
        // A result other than 0 means that bytes were refused. The loop has no bound of its own:
        // it ends when the client notices the early answer while it is still sending.
        while (sink->Put(block, block.size()) == 0) {
        }
        // The end is refused like the bytes before it, and the two refusals together give one
        // error.
        EXPECT_TRUE(sink->MessageEnd());
        EXPECT_THAT(report.errors, ElementsAre(code));
        EXPECT_THAT(report.etags, IsEmpty());
    }

    const LLFSPerfStat stats = store.getPerfStats(false);
    // Just the first of the two faults is a conflict. It counts as early because it came while
    // bytes were still being sent, and those already sent count as lost.
    EXPECT_EQ(stats.etagConflictsEarly, 1);
    EXPECT_GT(stats.bytesLostToEtagConflicts, 0);
    EXPECT_EQ(stats.uploadsCompleted, 0);
}

TEST_F(StoreClient, ReportsAFailedStreamOnceWithoutRepeatingItOrEndingItsMessage)
{
    // The expected codes are HalmoraErrorCode values as numbers. They may differ by direction for
    // one fault: a reached byte quota gives 113 to an upload, while a download, for which that
    // answer isn't expected, gives 198.
    struct Case {
        Fault fault;
        int upload, download;
    };
    const Case cases[] = {
        {Fault::error("UserNotExisting"), 107, 107},
        {Fault::error("SubscriptionNotExisting"), 107, 198},
        {Fault::error("BytesQuotaReached"), 113, 198},
        {Fault::error("ContainerQuotaReached"), 114, 198},
        {Fault::error("ContainerNotExists"), 112, 112},
        {Fault::error("FileNotExists"), 110, 110},
        {Fault::error("FileDeleted"), 112, 112},
        {Fault::error("EtagError"), 106, 112},
        {Fault::error("ClientUnsupported"), 196, 196},
        {Fault::status(503), 199, 199},
        {Fault::status(403), 107, 107},
        {Fault::reply(302, R"({"ETag":"1"})"), 198, 198},
        {Fault::reply(304, ""), 198, 198},
        {Fault::reply(206, "a part"), 198, 198},
        {Fault::dropBefore(), 197, 197},
    };
    for (const Case& c : cases) {
        // The distance from the start of the array is the row's index, which names the case in a
        // failure message.
        SCOPED_TRACE(&c - cases);
        // Two faults serve one upload and one download. If the client repeated the upload, that
        // would use up the fault meant for the download, which would then show.
        service.failWhen([](const auto&) { return true; }, c.fault, 2);

        const Report sent = upload(toBytes("content"));
        EXPECT_THAT(sent.errors, ElementsAre(c.upload));
        EXPECT_THAT(sent.etags, IsEmpty());

        const Report received = download();
        EXPECT_THAT(received.errors, ElementsAre(c.download));
        EXPECT_EQ(received.bytes, "");
        EXPECT_EQ(received.messageEnds, 0);
    }

    const LLFSPerfStat stats = store.getPerfStats(false);
    // One conflict, from the upload in the EtagError row, as the download there gives another
    // code. The 503 row counts twice, once for each direction. The requests dropped in the last
    // row don't count as network errors.
    EXPECT_THAT((std::array{stats.etagConflictsAtEnd, stats.serviceUnavailable, stats.networkErrors}),
                ElementsAre(1, 2, 0));
    // Nothing is tried again, so the client has no reason to wait between attempts.
    EXPECT_THAT(service.takeWaits(), IsEmpty());
}

TEST_F(StoreClient, TakesNoDownloadWithoutAnEtag)
{
    const Report sent = upload(toBytes("content"));
    // One altered reply is for the streamed download and one for the whole. Neither may be tried
    // again, as a second attempt would get a good reply and hide the error.
    service.fail("downloadfile", Fault::alter([](Loopback::Reply& reply) { reply.headers.erase("ETag"); }),
                 2);

    const Report streamed = download();
    Report whole;
    SecByteBlock bytes;
    store.downloadFile(bind(whole), bytes);

    for (const Report& received : {streamed, whole}) {
        EXPECT_THAT(received.errors, ElementsAre(HEC_LowLevelUnknownError));
        EXPECT_THAT(received.etags, IsEmpty());
        EXPECT_EQ(received.messageEnds, 0);
    }
    EXPECT_EQ(bytes.size(), 0U);
    // The faults are used up by now, so this shows that the stored object was there all along.
    EXPECT_EQ(download().etags, sent.etags);
}

// A 304 says that the caller's version is still current. It means HEC_CloudEtagMatch only if the
// request named a version; after a marker or an empty ETag there is nothing that it could confirm.
TEST_F(StoreClient, TakesAnUnchangedObjectOnlyForTheVersionThatItNamed)
{
    const std::wstring etag = upload(toBytes("content")).etags.at(0);
    using Fetch = std::function<Report(const std::wstring&)>;
    // Gives the whole download the same shape as the streamed one, so that both run through the
    // same three cases.
    const Fetch wholly = [&](const std::wstring& named) {
        Report received;
        SecByteBlock bytes;
        store.downloadFile(bind(received, named), bytes);
        EXPECT_EQ(bytes.size(), 0U);
        return received;
    };
    const Fetch streamed = [&](const std::wstring& named) { return download(named); };

    for (const Fetch& fetch : {wholly, streamed}) {
        for (const auto& [named, code] : {std::pair{etag, HEC_CloudEtagMatch},
                                          std::pair{std::wstring(invalidMarker), HEC_LowLevelUnknownError},
                                          std::pair{std::wstring(), HEC_LowLevelUnknownError}}) {
            SCOPED_TRACE(named);
            service.fail("downloadfile", Fault::reply(304, ""));
            const Report received = fetch(named);
            EXPECT_THAT(received.errors, ElementsAre(code));
            EXPECT_THAT(received.etags, IsEmpty());
            EXPECT_EQ(received.messageEnds, 0);
        }
    }
}

TEST_F(StoreClient, KeepsNoErrorBodyTooLongForMemory)
{
    upload(toBytes("content"));
    // One byte beyond the limit is enough. A plain 403 gives 107 in the table further up, but with
    // a body that can't be held the answer counts as unknown.
    service.fail("downloadfile", Fault::reply(403, std::string(Impl::maxBodyInMemory + 1, ' ')));

    const Report received = download();
    EXPECT_THAT(received.errors, ElementsAre(HEC_LowLevelUnknownError));
    EXPECT_EQ(received.messageEnds, 0);
}

TEST_F(StoreClient, GivesTheEtagBeforeTheDataButNoMessageEndWhenTheDataBreaksOff)
{
    const std::wstring etag = upload(randomBytes(100'000)).etags.at(0);
    // The service breaks off halfway through the 100'000 bytes, after it has sent headers that
    // promise a good download.
    service.fail("downloadfile", Fault::cutBody(50'000));

    Report report;
    const auto source = store.createSource(bind(report));
    source->Attach(new ReportingSink(report));
    // A small first step stops well before the break. The ETag comes with the headers, so the
    // binder must know it by the time the first bytes are handed on.
    EXPECT_EQ(source->Pump(64), 64u);
    EXPECT_THAT(report.etags, ElementsAre(etag));

    source->PumpAll();
    EXPECT_THAT(report.errors, ElementsAre(HEC_LowLevelNetworkConnectionError));
    // The missing end is how the rest of the chain can tell that the bytes it already holds are
    // incomplete.
    EXPECT_EQ(report.messageEnds, 0);
    // Counts complete downloads only: at least 64 bytes were handed on, and still none are
    // counted.
    EXPECT_EQ(store.getPerfStats(false).bytesDownloaded, 0);
}

TEST_F(StoreClient, AbandonsAStalledUploadWhenItsThreadIsInterrupted)
{
    std::promise<void> release;
    // Holds each request until the promise is kept. A shared future can be copied along with the
    // handler and stays ready once set, so the download at the end passes through without waiting.
    service.onRequest([released = release.get_future().share()](const auto&) { released.wait(); });

    Report report;
    // A boost::thread, because std::thread can't be interrupted. If boost::thread_interrupted
    // leaves the function, Boost ends the thread quietly, and the sink is destroyed on the way
    // out.
    boost::thread worker([&] {
        const SecByteBlock block = randomBytes(step);
        const auto sink = store.createSink(bind(report));
        while (sink->Put(block, block.size()) == 0) {
        }
    });
    // The interruption has to hit an upload under way, not a thread that hasn't sent its request
    // yet.
    EXPECT_TRUE(eventually([&] { return service.requestCount("uploadfile") == 1; }));
    worker.interrupt();
    // Joining before the release matters: the service still holds the request here, so the worker
    // can't have ended thanks to an answer.
    worker.join();
    release.set_value();

    EXPECT_THAT(report.errors, IsEmpty());
    EXPECT_THAT(download().errors, ElementsAre(HEC_CloudUriNeverExisted));
}

TEST_F(StoreClient, CarriesSeveralTransfersAtOnceWhileItsUserSignsInAgain)
{
    constexpr int rounds = 5;
    // Each thread writes to an object of its own, so a conflict between the two can't arise and
    // any failure comes from the shared store.
    const auto transfer = [&] {
        const Uri uri = newObjectIn(store, share);
        std::wstring etag = invalidMarker;
        for (int round = 0; round < rounds; ++round) {
            // Copied into a string at once, since the random block is a temporary that ends with
            // this statement.
            const std::string content(asText(randomBytes(100'000)));
            etag = uploadTo(store, uri, content, etag).etag;
            EXPECT_TRUE(downloadFrom(store, uri).bytes == content);
        }
    };

    std::future<void> transfers[] = {std::async(std::launch::async, transfer),
                                     std::async(std::launch::async, transfer)};
    // Replaces the credential while both threads may be in the middle of a request. Transfers must
    // go on with either the old or the new one.
    for (int round = 0; round < rounds; ++round)
        EXPECT_EQ(signIn(alice), HEC_NoError);
    // Unlike wait(), get() also rethrows an exception that ended the transfer.
    for (std::future<void>& running : transfers)
        running.get();

    // Two threads with five rounds make 10 uploads; signing in again must not restart the
    // counters.
    EXPECT_EQ(store.getPerfStats(false).uploadsCompleted, 2 * rounds);
}

// Whole objects can be sent or fetched again from the start, unlike streams, so a passing fault
// stays hidden from the binder.
TEST_F(StoreClient, TransfersWholeObjectsWithRetries)
{
    service.fail("uploadfile", Fault::status(503));
    Report sent;
    store.uploadFile(bind(sent), toBytes("content"));

    // Breaks off after "con". The second attempt has to start afresh, or these three bytes would
    // stand in front of the whole content.
    service.fail("downloadfile", Fault::cutBody(3));
    Report received;
    SecByteBlock bytes;
    store.downloadFile(bind(received), bytes);
    // Names the current version, so the answer is a match: it adds the one error expected below,
    // but no second ETag, and leaves the bytes of the earlier call in place.
    store.downloadFile(bind(received, sent.etags.at(0)), bytes);

    EXPECT_EQ(asText(bytes), "content");
    EXPECT_EQ(received.etags, sent.etags);
    EXPECT_THAT(received.errors, ElementsAre(HEC_CloudEtagMatch));
    EXPECT_EQ(store.getPerfStats(false).networkErrors, 1);
}

TEST_F(StoreClient, SendsNothingForANameThatIsNotAnObjectOfItsOwn)
{
    // Each of the three calls must refuse by itself and tell its binder once, hence three codes.
    // The creating calls also return null.
    const auto expectRefused = [&](ILowLevelFileSystem& cloud, const Uri& uri, const std::wstring& etag) {
        SCOPED_TRACE(uri);
        Report report;
        EXPECT_FALSE(cloud.createSink(std::make_unique<ReportingBinder>(report, uri, etag)));
        EXPECT_FALSE(cloud.createSource(std::make_unique<ReportingBinder>(report, uri, etag)));
        cloud.deleteFile(std::make_unique<ReportingBinder>(report, uri, etag));
        EXPECT_THAT(report.errors, ElementsAre(198, 198, 198));
    };
    const std::size_t before = service.requestCount();

    // Each name breaks one rule: another scheme, a host, an empty share or object, or a dot
    // segment. In a path such as /v1/downloadfile/../deleteshare the dots would step back over the
    // call and name another one.
    for (const Uri& uri :
         {Uri(L"memory", L"", L"share", L"name"), Uri(L"kelvara", L"host", L"share", L"name"),
          Uri(L"kelvara", L"", L"", L"name"), Uri(L"kelvara", L"", L"share", L""),
          Uri(L"kelvara", L"", L"..", L"deleteshare"), Uri(L"kelvara", L"", L".", L"name"),
          Uri(L"kelvara", L"", L"share", L".."), emptyUri})
        expectRefused(store, uri, L"1");
    // The object is valid here, but a version marked as deleted can't be one to read or replace.
    expectRefused(store, object, deletedMarker);
    Impl::KelvaraLowLevelFileSystem signedOut(service.sentinel);
    expectRefused(signedOut, object, L"1");
    EXPECT_EQ(store.deleteShareContainer(Uri(L"kelvara", L"", L"..", L"")), HEC_LowLevelUnknownError);
    EXPECT_FALSE(store.createShareContainer(share, error));

    // Compares the service's own count, so a request that the client forgot to count would show as
    // well.
    EXPECT_EQ(service.requestCount(), before);
    EXPECT_EQ(store.getPerfStats(false).requests, 0);

    // Odd characters are fine as long as they stay within their segment. The slash becomes %2F, so
    // "../a" is one name and no step upwards; the accented letter is encoded as its two UTF-8
    // bytes.
    object = Uri(L"kelvara", L"", L"../a", L"\u00E9?b");
    download(L"\"1&\"");
    EXPECT_EQ(service.requests().back().target,
              "/v1/downloadfile/..%2Fa/%C3%A9%3Fb?version=0&etag=%221%26%22");
}

// Setting the members reads the present list, then sends one request for each difference.
TEST_F(StoreClient, SetsOnlyThePermissionsThatDifferAndGoesOnAfterAFailure)
{
    for (const char* email : {"bob@example.com", "carol@example.com", "dave@example.com"})
        service.addUser(email);
    const FilePermissionPair owner{L"alice@example.com", FPT_Owner};
    ASSERT_EQ(store.setShareContainerPermission(
                  share, {owner, {L"bob@example.com", FPT_Reader}, {L"carol@example.com", FPT_Reader}}),
              HEC_NoError);

    const LogCapture log;
    const std::size_t before = service.requestCount();
    // Counted from here on: the first request reads the list, the second adds dave, the third
    // changes carol and the fourth removes bob. So the first and the last change fail, with a good
    // one between them.
    service.failNth(2, Fault::error("PermissionModified"));
    service.failNth(4, Fault::error("Forbidden"));
    // Returns the code of the first failure. The later one must not replace it, and is found in
    // the log alone.
    EXPECT_EQ(store.setShareContainerPermission(
                  share, {owner, {L"dave@example.com", FPT_Editor}, {L"carol@example.com", FPT_Editor}}),
              HEC_CloudPermissionConflict);

    std::vector<std::string> bodies;
    for (const Loopback::Request& request : service.requests()) {
        if (request.number > before)
            bodies.push_back(request.body);
    }
    // Alice stays the owner, so nothing is sent for her. Carol goes from reader to editor, and
    // bob, whom the new list leaves out, is sent as 0.
    EXPECT_THAT(bodies, ElementsAre("", "{\"Email\":\"dave@example.com\",\"Permission\":2}\n",
                                    "{\"Email\":\"carol@example.com\",\"Permission\":2}\n",
                                    "{\"Email\":\"bob@example.com\",\"Permission\":0}\n"));
    EXPECT_TRUE(log.contains(HEC_CloudPermissionConflict));
    EXPECT_TRUE(log.contains(HEC_CloudAuthenticationError));
}

TEST_F(StoreClient, CachesTheUsersQuotaAndRefreshesItFromChangeLists)
{
    LLFSUsageStat usage;
    const auto maxBytes = [&] {
        EXPECT_EQ(store.getAccountInfo(usage), HEC_NoError);
        return usage.maxBytes;
    };
    std::wstring stamp;
    std::vector<ChangeHint> changes;

    service.setQuota({.maxBytes = 1000});
    EXPECT_EQ(maxBytes(), 1000);
    service.setQuota({.maxBytes = 2000});
    // Still the old value, since the first answer is cached and the service isn't asked again.
    EXPECT_EQ(maxBytes(), 1000);
    // The limit itself still counts as fresh; one unit later the figures are stale.
    EXPECT_TRUE(usage.isFreshAt(usage.updated + 6'000'000'000));
    EXPECT_FALSE(usage.isFreshAt(usage.updated + 6'000'000'001));

    // A list without account information must leave the cached figures alone, not clear them.
    service.fail("getchanges", Fault::reply(200, R"({"LastChangestamp":0})"));
    EXPECT_EQ(store.getChanges(share, stamp, changes), HEC_NoError);
    EXPECT_EQ(maxBytes(), 1000);
    // This time the service's own reply carries the quota of 2000, which replaces the cached one
    // without a call of getAccountInfo.
    EXPECT_EQ(store.getChanges(share, stamp, changes), HEC_NoError);
    service.setQuota({.maxBytes = 3000});
    EXPECT_EQ(maxBytes(), 2000);

    // The figures belong to a user, so a change of user must drop them.
    ASSERT_EQ(signIn(service.addUser("bob@example.com")), HEC_NoError);
    EXPECT_EQ(maxBytes(), 3000);
}

TEST_F(StoreClient, ParsesNoReplyBeyondWhatItsCallCanReturn)
{
    // Every value costs the parser a node, at some fifty times the bytes that it takes here.
    std::string zeros = "[0";
    // Two bytes a round up to 32 MiB make 16'777'216 further zeros. Parsed in full, at the cost
    // given above, they would take about 1.6 GiB, far beyond the 256 MiB allowed below.
    for (std::size_t size = 0; size < (std::size_t{32} << 20); size += 2)
        zeros += ",0";
    zeros += "]";
    std::wstring stamp;
    std::vector<ChangeHint> changes;
    LLFSUsageStat usage;
    std::vector<FilePermissionPair> members;
    // The last case has an error status, since the body of a refusal is parsed too and needs the
    // same limit.
    const struct {
        const char* call;
        int status;
        std::function<HalmoraErrorCode()> run;
    } cases[] = {
        {"getchanges", 200, [&] { return store.getChanges(share, stamp, changes); }},
        {"getaccountinfo", 200, [&] { return store.getAccountInfo(usage); }},
        {"getpermissions", 403, [&] { return store.getPermissions(share, members); }},
    };
    for (const auto& [call, status, run] : cases) {
        SCOPED_TRACE(call);
        store.getPerfStats(true);
        // Stays in force for repeated attempts as well, until clearFaults() makes room for the
        // next case.
        service.fail(call, Fault::reply(status, zeros), Loopback::LoopbackService::always);
        HalmoraErrorCode result = HEC_NoError;
        const double peak = mebibytesAboveIdleDuring([&] { result = run(); });
        EXPECT_NE(result, HEC_NoError);
        if constexpr (isResidentMemoryTold) {
            EXPECT_LT(peak, 256);
        }
        service.clearFaults();
    }
    EXPECT_THAT(changes, IsEmpty());
}

TEST_F(StoreClient, ReadsRepliesOnlyAsTheServiceWritesThem)
{
    // Between its quotes, a comment hides the values from a count that skips what is in strings.
    const auto commentedList = [](const std::string& element, std::size_t count) {
        std::string list = R"([/*"*/)";
        for (std::size_t i = 0; i < count; ++i)
            list += (i == 0 ? "" : ",") + element;
        return list + R"(/*"*/])";
    };
    const std::string changes = R"({"LastChangestamp":9,"ChangedFiles":)" +
                                commentedList(R"({"ETag":"1","FileName":"f","ShareName":"s"})", 300'000) +
                                "}";
    const std::string members = commentedList(R"({"Email":"e@x","Permission":1})", 30'000);

    std::wstring stamp;
    std::vector<ChangeHint> listed;
    service.fail("getchanges", Fault::reply(200, changes));
    EXPECT_EQ(store.getChanges(share, stamp, listed), HEC_LowLevelUnknownError);
    // Reading starts from "0" for an empty stamp. The 9 in the refused reply must not be taken, or
    // the changes before it would be skipped for good.
    EXPECT_EQ(stamp, L"0");
    EXPECT_THAT(listed, IsEmpty());

    std::vector<FilePermissionPair> found;
    service.fail("getpermissions", Fault::reply(200, members));
    EXPECT_EQ(store.getPermissions(share, found), HEC_LowLevelUnknownError);
    EXPECT_THAT(found, IsEmpty());
}

TEST_F(StoreClient, TakesALongChangeListWithItsStampInLittleMoreMemoryThanItsHints)
{
    // Some 50 MiB, in the order in which the service writes the members: the stamp comes last.
    constexpr std::size_t files = 600'000;
    const std::string shareName = StringHelper::toUtf8(share.path);
    std::string list = R"({"AccountInfo":{"MaxBytes":7},"ChangedFiles":[)";
    for (std::size_t i = 0; i < files; ++i) {
        // Starting at 1'000'000 gives all names seven digits, up to 1'599'999, and makes each
        // distinct.
        const std::string name = std::to_string(1'000'000 + i);
        list += std::string(i == 0 ? "" : ",") + R"({"ETag":"1","FileName":")" + name + R"(","ShareName":")" +
                shareName + R"("})";
    }
    list += R"(],"LastChangestamp":9})";
    service.fail("getchanges", Fault::reply(200, std::move(list)));

    std::wstring stamp = L"5";
    std::vector<ChangeHint> changes;
    HalmoraErrorCode result = HEC_UnknownError;
    const double peak = mebibytesAboveIdleDuring([&] { result = store.getChanges(share, stamp, changes); });
    ASSERT_EQ(result, HEC_NoError);
    EXPECT_EQ(stamp, L"9");
    ASSERT_EQ(changes.size(), files);
    EXPECT_EQ(changes.back().uri, Uri(L"kelvara", L"", share.path, std::to_wstring(1'000'000 + files - 1)));
    LLFSUsageStat usage;
    EXPECT_EQ(store.getAccountInfo(usage), HEC_NoError);
    // The service was never given this quota, so the 7 can only come from the front of the long
    // list.
    EXPECT_EQ(usage.maxBytes, 7);

    std::vector<ChangeHint> copy;
    // Measures what the hints take by themselves, so that the bound follows the platform's sizes:
    // hints of 100 MiB would allow a peak of 264 MiB.
    const double hints = mebibytesAboveIdleDuring([&] { copy = changes; });
    if constexpr (isResidentMemoryTold) {
        // Beyond the hints: the growth of their vector, their index, and the service's copies of the reply.
        EXPECT_LT(peak, 2 * hints + 64) << hints;
    }
}

TEST_F(StoreClient, KeepsOfAChangeListOneHintForEachObjectOfItsShare)
{
    // What names no object of the share costs nothing, and an object named again costs nothing more:
    // 3,000,000 empty entries took 768 MiB as hints.
    const std::string shareName = StringHelper::toUtf8(share.path);
    // The share is named in two ways here: by its own name, or as "unknown", which is taken to
    // mean the share that was asked for.
    std::string list = R"({"ChangedFiles":[{"ETag":"1","FileName":"a","ShareName":")" + shareName + R"("})";
    for (int i = 0; i < 3'000'000; ++i)
        list += ",{}";
    for (int i = 0; i < 300'000; ++i)
        list += R"(,{"ETag":"2","FileName":"b","ShareName":"unknown"})";
    list +=
        R"(,{"ETag":"2","FileName":"a","ShareName":"unknown"},{"ETag":"3","FileName":"c","ShareName":"other"})";
    // Names the share but no object, so it gives no hint.
    list += R"(,{"ETag":"4","ShareName":")" + shareName + R"("}],"LastChangestamp":9})";
    service.fail("getchanges", Fault::reply(200, std::move(list)));

    std::wstring stamp;
    std::vector<ChangeHint> changes;
    HalmoraErrorCode result = HEC_UnknownError;
    const double peak = mebibytesAboveIdleDuring([&] { result = store.getChanges(share, stamp, changes); });
    ASSERT_EQ(result, HEC_NoError);
    EXPECT_EQ(stamp, L"9");
    const auto object = [&](const wchar_t* name) { return Uri(L"kelvara", L"", share.path, name); };
    // The object a was listed with the ETags 1 and 2, so its version is open and gets the marker.
    // All entries for b agree on 2. The object c belongs to another share and is left out.
    EXPECT_THAT(changes,
                ElementsAre(ChangeHint{object(L"a"), unknownMarker}, ChangeHint{object(L"b"), L"2"}));
    if constexpr (isResidentMemoryTold) {
        // The service's copies of a reply of 20 MiB.
        EXPECT_LT(peak, 64) << peak;
    }
}

TEST(ChangeList, RefusesHintsBeyondTheirBound)
{
    const std::string name(100, 'n');
    const auto file = [&](int number) {
        return R"({"ETag":"1","FileName":")" + name + std::to_string(number) + R"(","ShareName":"s"})";
    };
    // Some six hints.
    constexpr std::size_t bound = 4096;

    // Entries are fed one by one, as a long reply would arrive in pieces. A repeated object is
    // charged once: 101 entries at some six hints to the bound would fail otherwise.
    Impl::ChangeListReader repeats(L"s", bound);
    EXPECT_TRUE(repeats.read(R"({"ChangedFiles":[)" + file(0)));
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(repeats.read("," + file(0)));
    EXPECT_TRUE(repeats.read(R"(],"LastChangestamp":4})"));
    EXPECT_TRUE(repeats.isWhole());
    EXPECT_EQ(repeats.takeHints().size(), 1);

    Impl::ChangeListReader distinct(L"s", bound);
    bool taken = distinct.read(R"({"ChangedFiles":[)" + file(0));
    int files = 1;
    // The counter also moves on after the refused entry, so it ends as the number of entries
    // offered: if the seventh is refused, it is 7.
    for (; taken && files < 100; ++files)
        taken = distinct.read("," + file(files));
    EXPECT_FALSE(taken);
    // Tells this refusal apart from one for text that can't be read.
    EXPECT_TRUE(distinct.hasTooManyHints());
    EXPECT_FALSE(distinct.isWhole());
    EXPECT_GT(files, 4);
    EXPECT_LT(files, 10);
}

TEST_F(StoreClient, ReadsAChangeListAsItsWholeTextWouldBeRead)
{
    const std::string file = R"({"ETag":"1","FileName":"f","ShareName":"unknown"})";
    // A single entry that is too long for the reader, although the list has just two.
    const std::string longFile =
        R"({"ETag":"1","FileName":")" + std::string(20'000, 'f') + R"(","ShareName":"unknown"})";
    // Makes an entry of 65 values in a nested array: short as text, but too many values for one
    // entry.
    std::string fullFile = R"({"ETag":"1","Extra":[0)";
    for (int count = 0; count < 64; ++count)
        fullFile += ",0";
    fullFile += "]}";
    // Covers the order of members, spaces, an escaped member name and a list that is no array,
    // which counts as empty. The refused bodies often start with a good entry, yet no change of it
    // may be kept.
    const struct {
        std::string body;
        HalmoraErrorCode result;
        std::size_t changes;
        const wchar_t* stamp;
    } cases[] = {
        {R"( { "LastChangestamp" : 4 , "ChangedFiles" : [ )" + file + " , " + file + " ] } ", HEC_NoError, 1,
         L"4"},
        {R"({"ChangedFiles":[],"LastChangestamp":4})", HEC_NoError, 0, L"4"},
        {R"({"Changed\u0046iles":[)" + file + R"(],"Other":{"a":[1]},"LastChangestamp":4})", HEC_NoError, 1,
         L"4"},
        {R"({"ChangedFiles":null,"LastChangestamp":4})", HEC_NoError, 0, L"4"},
        {R"({"ChangedFiles":"none","LastChangestamp":4})", HEC_NoError, 0, L"4"},
        {R"({})", HEC_NoError, 0, L"0"},
        {R"({"LastChangestamp":4,"LastChangestamp":5})", HEC_LowLevelUnknownError, 0, L"0"},
        {R"({"LastChangestamp":"4"})", HEC_LowLevelUnknownError, 0, L"0"},
        {R"({"ChangedFiles":[)" + file + "," + longFile + R"(],"LastChangestamp":4})",
         HEC_LowLevelUnknownError, 0, L"0"},
        {R"({"ChangedFiles":[)" + fullFile + R"(],"LastChangestamp":4})", HEC_LowLevelUnknownError, 0, L"0"},
        {R"({"ChangedFiles":[)" + file + R"(,["name"]],"LastChangestamp":4})", HEC_LowLevelUnknownError, 0,
         L"0"},
        {R"({"ChangedFiles":[)" + file + R"(],"LastChangestamp":4)", HEC_LowLevelUnknownError, 0, L"0"},
        {R"({"ChangedFiles":[)" + file + R"(],"LastChangestamp":4} x)", HEC_LowLevelUnknownError, 0, L"0"},
        {R"({"LastChangestamp":4/**/})", HEC_LowLevelUnknownError, 0, L"0"},
    };
    for (const auto& c : cases) {
        // Cut short because one of the bodies holds a name of 20'000 characters.
        SCOPED_TRACE(c.body.substr(0, 100));
        std::wstring stamp;
        std::vector<ChangeHint> changes;
        service.fail("getchanges", Fault::reply(200, c.body));
        EXPECT_EQ(store.getChanges(share, stamp, changes), c.result);
        EXPECT_EQ(changes.size(), c.changes);
        EXPECT_EQ(stamp, c.stamp);
    }
}

TEST_F(StoreClient, TakesNothingFromAReplyThatItCannotRead)
{
    std::wstring stamp;
    std::vector<ChangeHint> changes;
    // The body with the length 8 keeps its zero byte after the closing quote; without the length
    // the string would stop before it. The bodies that are just a quoted name are aimed at the
    // creation of a share.
    for (const std::string& body :
         {std::string("<html>"), std::string(5000, '['), std::string("\"share\"\0", 8),
          std::string(R"({"LastChangestamp":9,"ChangedFiles":[{"ETag":"1"},{"ETag":2}]})"),
          std::string("{\"LastChangestamp\":9,\"ChangedFiles\":[{},{\"ETag\":\"\xFF\"}]}"),
          // Numbers that JSON doesn't have, and integers that aren't written as such.
          std::string(R"({"LastChangestamp":+5})"), std::string(R"({"LastChangestamp":05})"),
          std::string(R"({"LastChangestamp":5.0})"), std::string(R"({"LastChangestamp":1e3})"),
          // Names with a zero character or half of a surrogate pair, of a share or of an object.
          std::string(R"("sh\u0000are")"), std::string(R"("sh\udc00are")"), std::string(R"("sh\ud800")"),
          std::string(
              R"({"LastChangestamp":9,"ChangedFiles":[{"FileName":"\u0000x","ShareName":"unknown"}]})"),
          std::string(
              R"({"LastChangestamp":9,"ChangedFiles":[{"FileName":"\udc00","ShareName":"unknown"}]})"),
          std::string("{\"LastChangestamp\":9,\"ChangedFiles\":[{\"FileName\":\"a\tb\"}]}")}) {
        SCOPED_TRACE(body);
        // One bad reply is for the change list and one for the new share.
        service.failWhen([](const auto&) { return true; }, Fault::reply(200, body), 2);
        EXPECT_EQ(store.getChanges(share, stamp, changes), HEC_LowLevelUnknownError);
        EXPECT_FALSE(store.createShareContainer(store.getRootUri(), error));
        EXPECT_EQ(error, HEC_LowLevelUnknownError);
    }
    // Checked after all the bodies, since the same stamp and list went through every call.
    EXPECT_EQ(stamp, L"0");
    EXPECT_THAT(changes, IsEmpty());

    // An upload's answer must have a readable ETag, and its version, if given, must be written as
    // an integer. Without that the client can't name what it stored.
    for (const char* body : {"<html>", R"({"Version":1})", R"({"ETag":"e","Version":+1})",
                             R"({"ETag":"e","Version":1.0})", R"({"ETag":"e\u0000"})"}) {
        service.fail("uploadfile", Fault::reply(200, body));
        const Report sent = upload(toBytes("content"));
        EXPECT_THAT(sent.errors, ElementsAre(HEC_LowLevelUnknownError)) << body;
        EXPECT_THAT(sent.etags, IsEmpty());
    }
}

TEST_F(StoreClient, KeepsItsCredentialUnlessTheNewOneIsAccepted)
{
    const auto bob = service.addUser("bob@example.com");
    const auto type = CredentialType::CertificateAndKey;
    // The text holds a certificate and a key, so it doesn't fit the other type; below, a
    // certificate without its key doesn't fit its own.
    EXPECT_FALSE(store.createAuthData(CredentialType::UserAndSecret, credentialText(bob), error));
    EXPECT_FALSE(store.createAuthData(type, credentialText({bob.certificatePem, ""}), error));
    EXPECT_EQ(error, HEC_LowLevelUnknownError);

    // The credential is bob's but comes under carol's name, and the two must agree.
    EXPECT_EQ(store.setAuthData({L"carol@example.com", type, credentialText(bob)}), HEC_LowLevelUnknownError);
    // Signing in asks the service for the account, so a refusal of that call rejects the new
    // credential.
    service.fail("getaccountinfo", Fault::error("UserNotExisting"));
    EXPECT_EQ(signIn(bob), HEC_CloudAuthenticationError);

    EXPECT_EQ(store.deleteShareContainer(share), HEC_NoError);
    // The next request still goes out under alice's name, so none of the failed attempts replaced
    // her credential.
    EXPECT_EQ(service.requests().back().user, "alice@example.com");
}

} // namespace
} // namespace Halmora::Testing
