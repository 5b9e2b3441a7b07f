/*
 * Posts error reports with libcurl to a LoopbackService and compares what the client sees with
 * what the service recorded. The tests arm faults with fail or failNth before the requests they
 * are meant for, then send through the report overloads. An Outcome gives the client's side;
 * stored() and requests() give the service's side. The last test destroys the service while a
 * callback still holds a request open.
 */
#include "LoopbackService/LoopbackService.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>

// The client's tests prove the calls. These prove the faults: a fault that did nothing, or something else
// than it says, would let those tests pass unnoticed.

namespace Halmora::Loopback {
namespace {

// The status stays 0 when the connection ends before a reply; the body keeps what arrived before a
// failure.
struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

/// Posts an error report, the one call that stores something without an account.
Outcome report(const std::string& host, std::string caPem, const std::string& text = "text")
{
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    // CURL_BLOB_NOCOPY makes curl read the PEM in place, so caPem, a copy owned by this call, has
    // to outlive the transfer.
    curl_blob authority{caPem.data(), caPem.size(), CURL_BLOB_NOCOPY};
    // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs. Returning another count than size would abort the transfer.
    const auto collect = +[](char* data, std::size_t, std::size_t size, void* body) {
        static_cast<std::string*>(body)->append(data, size);
        return size;
    };

    Outcome outcome;
    curl_easy_setopt(curl.get(), CURLOPT_URL, ("https://" + host + "/v1/senderror").c_str());
    // An empty string also overrides proxies set in the environment.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &authority);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // The text goes into the JSON string unescaped, so it must hold no quotes or backslashes.
    curl_easy_setopt(curl.get(), CURLOPT_COPYPOSTFIELDS, ('"' + text + '"').c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &outcome.body);
    outcome.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    return outcome;
}

Outcome report(const LoopbackService& service, const std::string& text = "text")
{
    return report(service.host(), service.serverCaPem(), text);
}

// The usual reply to a report has no body to cut, so this one gets ten known bytes. A cut at 4
// delivers "0123"; a cut at 99 still holds back the tenth byte, so the transfer fails there too.
Fault cutTenBytesAfter(std::size_t bytes)
{
    Fault fault = Fault::cutBody(bytes);
    fault.change = [](Reply& reply) { reply.body = "0123456789"; };
    return fault;
}

TEST(LoopbackService, EachFaultDoesWhatItSays)
{
    struct Case {
        const char* name;
        Fault fault;
        // Whether the report was stored. This alone tells dropAfter from dropBefore, which look
        // the same to the client.
        bool takesEffect;
        // Whether curl got a complete reply; a 503 counts, because CURLOPT_FAILONERROR is not set.
        bool transferSucceeds;
        long status;
        std::string body;
    };
    const std::string etagError = R"({"ErrorCode":"EtagError","SQLErrorCode":0,"StorageErrorCode":0})";
    const Case cases[] = {
        {"status", Fault::status(503), false, true, 503, "<html>Status 503</html>"},
        {"error", Fault::error("EtagError"), false, true, 412, etagError},
        {"reply", Fault::reply(302, "moved"), false, true, 302, "moved"},
        {"alter", Fault::alter([](Reply& reply) { reply.body += "!"; }), true, true, 200, "!"},
        {"drop before", Fault::dropBefore(), false, false, 0, ""},
        {"drop after", Fault::dropAfter(), true, false, 0, ""},
        {"cut without a body", Fault::cutBody(4), true, false, 0, ""},
        {"cut at the start", cutTenBytesAfter(0), true, false, 200, ""},
        {"cut in the middle", cutTenBytesAfter(4), true, false, 200, "0123"},
        {"cut past the end", cutTenBytesAfter(99), true, false, 200, "012345678"},
    };

    LoopbackService service;
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name);
        const std::size_t storedBefore = service.stored().size();
        service.fail("senderror", expected.fault);

        const Outcome outcome = report(service);

        EXPECT_EQ(service.stored().size() > storedBefore, expected.takesEffect);
        EXPECT_EQ(outcome.code == CURLE_OK, expected.transferSucceeds);
        EXPECT_EQ(outcome.status, expected.status);
        EXPECT_EQ(outcome.body, expected.body);
        EXPECT_EQ(service.requests().back().status, expected.status);
    }
}

TEST(LoopbackService, AnEarlyErrorReachesAClientThatIsStillSending)
{
    LoopbackService service;
    service.fail("senderror", Fault::earlyError("EtagError"));

    // The reply has to reach the client during a body of four million letters. The empty recorded
    // body shows that the service did not wait for it.
    const Outcome outcome = report(service, std::string(4'000'000, 'x'));

    EXPECT_EQ(outcome.code, CURLE_OK);
    EXPECT_EQ(outcome.status, 412);
    EXPECT_EQ(service.requests().at(0).body, "");
}

TEST(LoopbackService, FaultsHitOnlyTheChosenRequests)
{
    LoopbackService service;
    // Sent before failNth, so not counted by it; otherwise the first status below would be 500.
    report(service);
    service.fail("uploadfile", Fault::status(404), LoopbackService::always);
    service.failNth(2, Fault::status(500));
    service.fail("senderror", Fault::status(503), 2);

    // The second request meets failNth and uses up none of the two 503 faults, so the other 503
    // falls to the third. The fault for uploadfile touches none of them.
    for (const long status : {503, 500, 503, 200})
        EXPECT_EQ(report(service).status, status);
}

TEST(LoopbackService, StopsWhileARequestIsUnderWay)
{
    auto service = std::make_unique<LoopbackService>();
    std::promise<void> arrived;
    std::promise<void> clientReturned;
    service->onRequest([&](const Request&) {
        arrived.set_value();
        clientReturned.get_future().wait();
    });
    // The host and certificate are copied before the thread starts, so the client does not touch
    // the service while it is being destroyed.
    auto client = std::async(std::launch::async, [&, host = service->host(), ca = service->serverCaPem()] {
        Outcome outcome = report(host, ca);
        clientReturned.set_value();
        return outcome;
    });
    arrived.get_future().wait();

    // The callback waits for the client, and the client for its connection. The destructor must
    // therefore break the connection before it waits for the callback, or this line hangs.
    service.reset();

    EXPECT_NE(client.get().code, CURLE_OK);
}

} // namespace
} // namespace Halmora::Loopback
