/*
 * Drives the clients against a test service on the loopback interface and checks what they send,
 * repeat, refuse and report. A test plants faults in the service, makes a call, and then compares
 * the returned code with the requests and waits that were recorded. Two globals steer the
 * connections, the host to dial and the authorities to believe in, and the TLS tests change them
 * between calls. Further down, a bare TLS server notes which client certificates it is shown, and
 * the last tests exercise the passphrase callback and the JSON code without any network.
 */
#include "LowLevel/Http/CurlCredentials.h"
#include "LowLevel/Http/PlainJson.h"
#include "LowLevel/Service/JsonBodies.h"
#include "LowLevel/Service/KelvaraMessageService.h"
#include "support/LowLevel/TestService.h"

#include <boost/thread/thread_only.hpp>
#include <json/json.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halmora::Testing {
namespace {

using namespace LowLevel;
using namespace LowLevel::Impl;
using namespace std::chrono_literals;
using Loopback::Fault;
using testing::ElementsAre;

// provider is built from the service's sentinel, so service has to be declared first.
class ServiceCall : public testing::Test {
protected:
    TestService service;
    KelvaraLowLevelProvider provider{service.sentinel};
};

TEST_F(ServiceCall, BacksOffBetweenAtMostSixAttemptsThatEachSendEverything)
{
    // Five dropped requests leave the sixth to succeed, with five waits between them that double
    // from one second and stop growing at eight.
    service.fail("senderror", Fault::dropBefore(), 5);
    EXPECT_EQ(provider.sendError(L"caf\u00E9"), HEC_NoError);
    EXPECT_THAT(service.takeWaits(), ElementsAre(1s, 2s, 4s, 8s, 8s));

    const Loopback::Request last = service.requests().back();
    // The text goes out as a JSON string with the non-ASCII letter escaped. Looking at the last
    // request proves that a repeated attempt carries the whole body and its headers again.
    EXPECT_EQ(last.body, "\"caf\\u00e9\"\n");
    EXPECT_EQ(last.headers.at("Content-Type"), "application/json");
    EXPECT_THAT(last.headers.at("User-Agent"),
                testing::MatchesRegex(R"(Kelvara/([0-9]+\.){3}[0-9]+ \(Windows; 0{40}\))"));

    // One fault more uses up all six attempts. A seventh would have succeeded, as just six faults
    // are planted. The total of 12 is two calls of six.
    service.fail("senderror", Fault::dropBefore(), 6);
    EXPECT_EQ(provider.sendError(L"text"), HEC_LowLevelNetworkConnectionError);
    EXPECT_EQ(service.requestCount(), 12u);
}

TEST_F(ServiceCall, RepeatsOnlyPassingFailuresAndTranslatesThemForEachHost)
{
    // One fault and the codes that three callers make of it: plain for the provider, account for
    // the message service, storage for the file store. attempts is the number of requests that
    // each of them sends.
    struct Case {
        Fault fault;
        std::size_t attempts;
        int plain, account, storage;
    };
    // A failure is repeated on a bare 500 or 503 and on a 404 whose body isn't JSON. Where a row
    // spells out a JSON body, one attempt is enough, even under a 503. Such a body can outweigh
    // the status: "Forbidden" under 503 gives 198, 200 and 107, just like a bare 403, while under
    // 302 it gives 198 throughout.
    const Case cases[] = {
        {Fault::status(503), 6, 199, 197, 199},
        {Fault::status(500), 6, 198, 198, 198},
        {Fault::reply(404, "404 Not Found"), 6, 198, 198, 198},
        {Fault::status(403), 1, 198, 200, 107},
        {Fault::status(400), 1, 198, 198, 198},
        {Fault::reply(302, R"({"ErrorCode":"Forbidden"})"), 1, 198, 198, 198},
        {Fault::reply(304, ""), 1, 198, 198, 198},
        {Fault::reply(503, R"({"ErrorCode":"Forbidden"})"), 1, 198, 200, 107},
        {Fault::reply(503, R"({"ErrorCode":""})"), 1, 198, 198, 198},
        {Fault::reply(503, R"({"ErrorCode":5})"), 1, 198, 198, 198},
        {Fault::reply(503, "[]"), 1, 198, 198, 198},
        {Fault::error("SomethingNew"), 1, 198, 198, 198},
        {Fault::error("ClientUnsupported"), 1, 196, 196, 196},
    };
    // The user, the message service and the store are set up before the first fault, since the
    // loop's faults hit every request.
    const auto user = service.addUser("alice@example.com");
    KelvaraMessageService messages(toBytes(user.certificatePem), toBytes(user.privateKeyPem),
                                   service.sentinel);
    const auto store = service.storeFor(user);

    for (const Case& c : cases) {
        // Rows have no name, so a failure is reported with the row's index.
        SCOPED_TRACE(&c - cases);
        const std::size_t before = service.requestCount();
        // Without this the previous row's fault, planted for always, would still be in force.
        service.clearFaults();
        service.failWhen([](const auto&) { return true; }, c.fault, service.always);

        EXPECT_EQ(provider.fetchVersionStatus(), c.plain);
        EXPECT_EQ(messages.setRead(1), c.account);
        EXPECT_EQ(store->deleteShareContainer(Uri(L"kelvara", L"", L"share", L"")), c.storage);
        // Three calls with c.attempts requests each: 18 for the first row, 3 for the bare 403.
        EXPECT_EQ(service.requestCount() - before, 3 * c.attempts);
    }
    // Equal to the storage attempts of the first row alone, although four later rows answer 503 as
    // well, with a JSON body.
    EXPECT_EQ(store->getPerfStats(false).serviceUnavailable, 6);
}

TEST_F(ServiceCall, RepeatsATransferThatBreaksOffInAnErrorPage)
{
    // A page of a proxy in front of the service: no JSON, and slashes outside any string.
    Fault cut = Fault::reply(503, "<html><head><title>503</title></head><body>Busy</body></html>");
    // The page has 61 characters, so the transfer ends before the page does.
    cut.cutAfter = 40;
    service.fail("getversion", cut, 5);
    EXPECT_EQ(provider.fetchVersionStatus(), HEC_NoError);
    EXPECT_EQ(service.requestCount(), 6u);

    // With no attempt getting through, the broken transfer counts as a connection error, although
    // a status had arrived.
    service.fail("getversion", cut, service.always);
    EXPECT_EQ(provider.fetchVersionStatus(), HEC_LowLevelNetworkConnectionError);
}

TEST_F(ServiceCall, RecordsTheVerdictOnThisVersionExceptForErrorReports)
{
    // Reports an error first and expects the recorded status to stay as it was, then asks for the
    // version and returns what that recorded. The verdicts below each differ from the one before;
    // otherwise a status wrongly changed by sendError() would go unnoticed.
    const auto verdictAfter = [&](Loopback::VersionVerdict verdict) {
        service.setVersionVerdict(verdict);
        const VersionStatus before = service.sentinel->checkVersion(nullptr);
        provider.sendError(L"text");
        EXPECT_EQ(service.sentinel->checkVersion(nullptr), before);
        provider.fetchVersionStatus();
        return service.sentinel->checkVersion(nullptr);
    };
    EXPECT_EQ(verdictAfter(Loopback::VersionVerdict::Outdated), VS_Outdated);
    EXPECT_EQ(verdictAfter(Loopback::VersionVerdict::Unsupported), VS_Unsupported);
    EXPECT_EQ(verdictAfter(Loopback::VersionVerdict::Current), VS_Accepted);

    // Planted for getversion alone, so the error report inside verdictAfter() isn't altered. The
    // service's own verdict is Current, so Outdated can come only from the added header, whose odd
    // spelling shows that the case of a header name doesn't matter.
    service.fail("getversion",
                 Fault::alter([](auto& reply) { reply.headers["wARNING"] = "300 old: update"; }));
    EXPECT_EQ(verdictAfter(Loopback::VersionVerdict::Current), VS_Outdated);
}

TEST_F(ServiceCall, TalksOnlyToTheRightNameUnderATrustedAuthority)
{
    // An empty set believes nobody; it doesn't fall back on some default. The authority added next
    // belongs to another instance of the service, so it doesn't help either.
    serverCertificateAuthorities() = {};
    EXPECT_EQ(provider.fetchVersionStatus(), HEC_LowLevelNetworkConnectionError);
    serverCertificateAuthorities().append(toBytes(Loopback::LoopbackService().serverCaPem()));
    EXPECT_EQ(provider.fetchVersionStatus(), HEC_LowLevelNetworkConnectionError);

    serverCertificateAuthorities() = {};
    // An entry that can't be read as a certificate must not spoil the good one after it. It is
    // still in the set when the last call succeeds.
    serverCertificateAuthorities().append(
        toBytes("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----"));
    serverCertificateAuthorities().append(toBytes(service.serverCaPem()));
    // Same server and port, but dialled under a name that its certificate doesn't hold.
    defaultRegistrationHost = "localhost:" + std::to_string(service.port());
    EXPECT_EQ(provider.fetchVersionStatus(), HEC_LowLevelNetworkConnectionError);
    // All the refusals came during the handshake, before any request was sent.
    EXPECT_EQ(service.requestCount(), 0u);

    defaultRegistrationHost = service.host();
    EXPECT_EQ(provider.fetchVersionStatus(), HEC_NoError);
}

/// A server on 127.0.0.1 that isn't the service: its certificate, from an authority that the client trusts,
/// names whatever the test asks. It asks for a client certificate, notes the subject of any that it is shown,
/// and answers nothing.
class StrangerServer {
public:
    // Makes the certificate, loads it into the context, binds the socket and starts the thread
    // last, because serve() uses both the context and the socket.
    StrangerServer(const TempDir& keys, const std::string& subjectAltName)
    {
        // The output is dropped. A failed command shows up when the certificate or key is loaded
        // below.
        const auto openssl = [&](const std::string& arguments) {
            return runCommand("cd " + keys.path().string() + " && openssl " + arguments + " 2>&1");
        };
        const std::string ecKey = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
        // The authority is made once for each directory, so servers that share one also share the
        // authority, and a test has to add it only once. server.key and server.pem are overwritten
        // by each server, which does no harm to an earlier one: it has loaded its own already.
        if (!std::filesystem::exists(keys / "ca.pem"))
            openssl("req -x509 " + ecKey +
                    "-keyout ca.key -out ca.pem -days 2 -subj /CN=Stranger -addext "
                    "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
        writeFile(keys / "server.ext",
                  "subjectAltName=" + subjectAltName +
                      "\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        openssl("req " + ecKey + "-keyout server.key -out server.csr -subj /CN=server");
        openssl("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 "
                "-extfile server.ext -out server.pem");

        context.reset(SSL_CTX_new(TLS_server_method()));
        const std::string certificate = (keys / "server.pem").string(), key = (keys / "server.key").string();
        EXPECT_EQ(SSL_CTX_use_certificate_file(context.get(), certificate.c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM), 1);
        // Level 1 admits RSA keys of 1024 bits, which level 2 refuses.
        SSL_CTX_set_security_level(context.get(), 1);
        // SSL_VERIFY_PEER makes the server ask for a certificate but lets a client without one go
        // on. The callback takes the place of the usual chain check and runs only when a
        // certificate was sent.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context.get(), &noteClientCertificate, this);

        listening = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the system choose a free one, which getsockname() reads back. Several
        // servers can thus run side by side.
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listening, 8), 0);
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
        acceptor = std::thread([this] { serve(); });
    }

    // The shutdown makes the blocked accept() fail, which ends serve(). The descriptor is closed
    // only after the join, so its number can't be given to another file while the thread still
    // uses it.
    ~StrangerServer()
    {
        ::shutdown(listening, SHUT_RDWR);
        acceptor.join();
        ::close(listening);
    }

    int port() const { return boundPort; }

    // Returns a copy made under the lock, since the acceptor thread may be adding to the list.
    std::vector<std::string> shown() const
    {
        const std::lock_guard lock(mutex);
        return subjects;
    }

private:
    // Called by OpenSSL on the acceptor thread, with the server passed as the callback's argument.
    // Returning 1 accepts whatever was shown, so the handshake goes on.
    static int noteClientCertificate(X509_STORE_CTX* store, void* server)
    {
        auto& self = *static_cast<StrangerServer*>(server);
        if (X509* const certificate = X509_STORE_CTX_get0_cert(store)) {
            char subject[512];
            X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
            const std::lock_guard lock(self.mutex);
            self.subjects.emplace_back(subject);
        }
        return 1;
    }

    // Takes one client after another until accept() fails. The SSL object dies at the end of the
    // loop's body, before the loop closes the socket beneath it. After a complete handshake the
    // connection is shut down without a reply, so the client's call fails in any case.
    void serve()
    {
        for (int client; (client = ::accept(listening, nullptr, nullptr)) >= 0; ::close(client)) {
            const Owned<SSL, SSL_free> ssl(SSL_new(context.get()));
            SSL_set_fd(ssl.get(), client);
            if (SSL_accept(ssl.get()) == 1)
                SSL_shutdown(ssl.get());
        }
    }

    Owned<SSL_CTX, SSL_CTX_free> context;
    int listening = -1;
    int boundPort = 0;
    std::thread acceptor;
    // Guards subjects, and is mutable so that shown() can be const.
    mutable std::mutex mutex;
    std::vector<std::string> subjects;
};

TEST_F(ServiceCall, ShowsTheUsersCertificateOnlyToTheServerThatItDialled)
{
    const auto alice = service.addUser("alice@example.com");
    const TempDir keys;
    // Dials the server under the given name and returns the subjects it has noted. The call has to
    // fail each time, as the server never answers; what counts is whether the certificate was
    // shown before that.
    const auto callThrough = [&](const StrangerServer& server, const std::string& name = "127.0.0.1") {
        defaultRegistrationHost = name + ":" + std::to_string(server.port());
        std::deque<ServiceMessage> box;
        KelvaraMessageService messages(toBytes(alice.certificatePem), toBytes(alice.privateKeyPem),
                                       service.sentinel);
        EXPECT_NE(messages.getMessages(box), HEC_NoError);
        return server.shown();
    };

    // The certificate holds another address than the one dialled, but its authority is accepted,
    // so only the name can stop the client. ca.pem exists once this constructor has run, hence the
    // append after it.
    const StrangerServer elsewhere(keys, "DNS:elsewhere.example,IP:127.0.0.2");
    serverCertificateAuthorities().append(toBytes(readFile(keys / "ca.pem")));
    EXPECT_THAT(callThrough(elsewhere), testing::IsEmpty());

    // The same server under the name dialled is shown the certificate: the test can tell.
    const StrangerServer here(keys, "IP:127.0.0.1");
    EXPECT_THAT(callThrough(here), testing::Contains(testing::HasSubstr("alice@example.com")));

    // Dialled by name, the server must hold that name, whatever address it has.
    const StrangerServer atTheAddress(keys, "DNS:elsewhere.example,IP:127.0.0.1");
    EXPECT_THAT(callThrough(atTheAddress, "localhost"), testing::IsEmpty());
    const StrangerServer named(keys, "DNS:localhost");
    EXPECT_THAT(callThrough(named, "localhost"), testing::Contains(testing::HasSubstr("alice@example.com")));
}

TEST_F(ServiceCall, AddsNoneOfTheSystemsAuthorities)
{
    // Keeps hold of the context that the connection hands to its authority data, then lets the
    // base class do its work.
    struct Spy : CurlServerCertAuthorityData {
        using CurlServerCertAuthorityData::CurlServerCertAuthorityData;

        CURLcode applyToSslCtx(SSL_CTX* context) const override
        {
            // seen frees the context when it is destroyed, so it needs a reference of its own.
            // That also keeps the context alive for the check after the transfer.
            SSL_CTX_up_ref(context);
            seen.reset(context);
            return CurlServerCertAuthorityData::applyToSslCtx(context);
        }

        mutable Owned<SSL_CTX, SSL_CTX_free> seen;
    };
    const auto spy = std::make_shared<Spy>(toBytes(service.serverCaPem()));
    const auto connection = newCurlConnection();
    connection->setServerCertAuthority(spy);
    connection->perform(std::make_shared<CurlGetRequest>(connection, makeRegistrationUrl("v1/getversion")),
                        std::make_shared<CurlEmptyResponse>(connection));

    ASSERT_EQ(connection->httpStatus(), HttpOk);
    // Counted after the transfer, so anything put into the store later than the spy's call would
    // show too. The one entry is the authority given above.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(spy->seen.get()))), 1);
}

TEST_F(ServiceCall, ShowsALargeOrSmallClientKeyAndNeverFallsBackToNone)
{
    const auto small = service.addUser("small@example.com", 1024);
    const auto large = service.addUser("large@example.com", 4096);
    const auto callWith = [&](const std::string& certificate, const std::string& key) {
        std::deque<ServiceMessage> box;
        return KelvaraMessageService(toBytes(certificate), toBytes(key), service.sentinel).getMessages(box);
    };

    // A pair that doesn't match, or a half that can't be read, fails the call before anything is
    // sent. The count of zero shows that the client didn't connect without a certificate instead.
    EXPECT_EQ(callWith(small.certificatePem, large.privateKeyPem), HEC_LowLevelUnknownError);
    EXPECT_EQ(callWith("no certificate", small.privateKeyPem), HEC_LowLevelUnknownError);
    EXPECT_EQ(callWith(small.certificatePem, "no key"), HEC_LowLevelUnknownError);
    EXPECT_EQ(service.requestCount(), 0u);

    EXPECT_EQ(callWith(small.certificatePem, small.privateKeyPem), HEC_NoError);
    EXPECT_EQ(service.requests().back().user, "small@example.com");
    EXPECT_EQ(callWith(large.certificatePem, large.privateKeyPem), HEC_NoError);
    EXPECT_EQ(service.requests().back().user, "large@example.com");
}

TEST_F(ServiceCall, EndsWhenItsThreadIsInterruptedWhileTheServiceIsSilent)
{
    std::promise<void> release;
    // Holds back the reply until the promise is set. The future is shared because a handler that
    // can be copied can't own a plain one.
    service.onRequest([released = release.get_future().share()](const auto&) { released.wait(); });

    // Needs no atomic, as it is read only after the join.
    bool returned = false;
    boost::thread worker([&] {
        provider.fetchVersionStatus();
        returned = true;
    });
    // Interrupting earlier could hit the thread before its call is under way.
    EXPECT_TRUE(eventually([&] { return service.requestCount() == 1; }));
    worker.interrupt();
    worker.join();
    // Set only after the join, so no reply can have ended the call. The interruption left it by an
    // exception, past the assignment to returned, and no second request followed.
    release.set_value();

    EXPECT_FALSE(returned);
    EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(ServiceCall, LeavesAStreamAloneWhenItsConnectionIsAskedForMore)
{
    const auto connection = newCurlConnection();
    connection->setServerCertAuthority(serverCertificateAuthorities().credentials());
    const auto request =
        std::make_shared<CurlPostSinkRequest>(connection, makeRegistrationUrl("v1/senderror"));
    const auto response = std::make_shared<CurlEmptyResponse>(connection);
    // Feeds a stream that perform() has opened: six bytes, the text with its quotes, then the end.
    // The perform() in between must be turned away as Busy without harming the stream.
    const auto send = [&] {
        request->Put(toBytes("\"text\""), 6);
        EXPECT_EQ(connection->perform(request, response).ownCode, CurlStatus::OwnCode::Busy);
        request->MessageEnd();
        return connection->status();
    };

    // The dropped request isn't noticed when the stream is opened, only once it has ended. Unlike
    // the calls above, a stream isn't repeated.
    service.fail("senderror", Fault::dropBefore());
    ASSERT_FALSE(connection->perform(request, response).isError());
    EXPECT_TRUE(send().isError());

    // The failed stream doesn't keep the connection busy.
    ASSERT_FALSE(connection->perform(request, response).isError());
    EXPECT_FALSE(send().isError());
    EXPECT_EQ(response->getStatus(), service.requests().back().status);
    // The refused perform() has added nothing to the body.
    EXPECT_EQ(service.requests().back().body, "\"text\"");
}

TEST(Passphrase, IsCutToTheBufferAndReportsWhatWasCopied)
{
    SecByteBlock passphrase = toBytes("longer than the buffer");
    // Room for four characters and the terminator. The returned length leaves out the terminator.
    char buffer[5];
    EXPECT_EQ(copyPassphrase(buffer, sizeof buffer, 0, &passphrase), 4);
    EXPECT_STREQ(buffer, "long");
}

Json::Value json(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

TEST(JsonBodies, TakeMissingMembersAsEmptyAndRefuseWrongTypes)
{
    // The stamp exceeds 32 bits. A ChangedFiles that is a plain string counts as an empty list,
    // whereas an array with an entry of the wrong type is refused below.
    const ChangeList list = readChangeList(json(R"({"LastChangestamp":5000000000,"ChangedFiles":"none"})"));
    EXPECT_EQ(list.lastChangestamp, 5'000'000'000);
    EXPECT_TRUE(list.changedFiles.empty());
    // A negative size becomes 0, but a negative message id is refused.
    EXPECT_EQ(readAccountInfo(json(R"({"MaxBytes":-1})")).maxBytes, 0);
    EXPECT_EQ(readServiceMessage(json(R"({"MessageId":18446744073709551615})")).messageId, UINT64_MAX);

    // 5.0 and 1e3 are whole numbers in value, yet are refused for being spelled as reals.
    for (const char* text : {R"({"MessageId":-5})", R"({"MessageId":1.5})", R"({"MessageId":5.0})",
                             R"({"MessageId":1e3})", R"({"MessageId":"1"})", R"({"Sender":5})", "[]", "7"})
        EXPECT_THROW(readServiceMessage(json(text)), JsonConversionError) << text;
    for (const char* text : {R"({"AccountInfo":3})", R"({"ChangedFiles":["name"]})"})
        EXPECT_THROW(readChangeList(json(text)), JsonConversionError) << text;

    // Read in pairs: 00, ab and 7F are taken, "-1" and "1x" each become a zero byte, and the
    // single C at the end is dropped. That makes five bytes.
    EXPECT_EQ(Impl::toHex(Impl::fromHex("00ab7F-11xC")), "00AB7F0000");
}

TEST(JsonText, IsTakenOnlyAsJsonSpellsIt)
{
    using namespace std::string_literals;
    for (const std::string& text :
         {"-0"s, "0.5e-3"s, "1E+9"s, " [ ] "s, R"([1,[{}],{"a":null,"b":true}])"s, R"("\u00e9\/\n")"s,
          R"("\ud83d\ude00")"s, "\"\xC3\xA9\xF0\x9F\x98\x80\""s})
        EXPECT_TRUE(Impl::isPlainJson(text)) << text;
    // The s suffix matters for "1\0": it keeps the zero byte in the string, which would otherwise
    // be the valid text "1". Among the strings are half surrogate pairs, an overlong encoding and
    // a code point above U+10FFFF.
    const std::string notJson[] = {
        // Numbers and words.
        ""s, "+5"s, "05"s, "1."s, ".5"s, "-"s, "1e"s, "tru"s,
        // Structure.
        "[1,]"s, R"({"a":1,})"s, "{a:1}"s, "1 2"s, "[1]/**/"s, "1\0"s, "\xEF\xBB\xBF{}"s, "[[]"s, "[}"s,
        // Strings: escapes, controls and what isn't UTF-8 in its shortest form.
        R"("\u0000")"s, R"("\udc00")"s, R"("\ud800x")"s, "\"\t\""s, R"("\x")"s, "\"\xFF\""s, "\"\xC0\x80\""s,
        "\"\xED\xA0\x80\""s, "\"\xF4\x90\x80\x80\""s};
    for (const std::string& text : notJson)
        EXPECT_FALSE(Impl::isPlainJson(text)) << text;
    // Nesting costs no stack.
    EXPECT_FALSE(Impl::isPlainJson(std::string(1'000'000, '[')));
}

} // namespace
} // namespace Halmora::Testing
