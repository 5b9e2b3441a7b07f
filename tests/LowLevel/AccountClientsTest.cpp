/*
 * Runs the registration, profile and message clients against a loopback service and checks their
 * error codes, output values and recorded requests. In the AccountClients fixture, registerUser
 * creates an account and requestCertificate fills the certificate, which later profile transfers
 * present together with the key. Message tests take a ready user from boxOf instead. Faults armed
 * with service.fail shape the next reply to a named call, and several tests then check that a
 * refused reply leaves the caller's values alone. Two tests outside the fixture check the password
 * proof against fixed values and the signing request with openssl.
 */
#include "LowLevel/Service/Credentials.h"
#include "LowLevel/Service/KelvaraRegistrationService.h"
#include "LowLevel/Service/KelvaraRoamingProfileProvider.h"
#include "LowLevel/Service/MessageListing.h"
#include "support/ICA/TestUsers.h"
#include "support/LowLevel/TestService.h"

#include <numeric>

namespace Halmora::Testing {
namespace {

using namespace LowLevel;
using Loopback::Fault;
using testing::HasSubstr;

// The values come from another implementation of PBKDF2.
TEST(LogIn, ProvesThePasswordAsTheProtocolSays)
{
    const SecByteBlock salted = saltPassword(toBytes("salt"), utf8BytesFromWide(L"p\u00E4ssword"));
    EXPECT_EQ(salted, fromHex("f8e448e9ee43e5dbb2ae431565492a04d8f10d3c"));
    // The response is built on the salted password, not on the password itself, so an error in the
    // salting fails both checks.
    EXPECT_EQ(challengeResponse(toBytes("a@b"), salted, toBytes("client"), toBytes("server")),
              fromHex("dfeb8e4ba37b77945a86c804c3dc4d603bcedebf"));
}

TEST(SigningRequest, SatisfiesOpenSslAndNamesTheUserInUtf8)
{
    const auto& key = testUser(L"alice@example.com").signKey;
    const TempDir directory;
    writeFile(directory / "request.pem",
              asText(createCertificateSigningRequest(key.publicKeyPem(), key.toPem(), L"zoe@example.com",
                                                     L"Zo\u00EB", L"")));

    // With -verify, openssl checks the request's signature against the public key inside it. It
    // reports the result on the standard error, hence 2>&1. The option show_type prints the string
    // type before each value, so a name stored in another type than UTF8String fails the test.
    const std::string text =
        runCommand("openssl req -verify -noout -text -nameopt utf8,sep_comma_plus,show_type -in " +
                   (directory / "request.pem").string() + " 2>&1");
    EXPECT_THAT(text, HasSubstr("verify OK"));
    EXPECT_THAT(text, HasSubstr("sha1WithRSAEncryption"));
    // The last name is empty, yet SN is still present. CN joins first name, space and last name,
    // which leaves the blank before the comma.
    EXPECT_THAT(text, HasSubstr("GN=UTF8STRING:Zo\u00EB,SN=UTF8STRING:,CN=UTF8STRING:Zo\u00EB "
                                ",emailAddress=UTF8STRING:zoe@example.com"));
}

class AccountClients : public testing::Test {
protected:
    // Returns the code instead of asserting it, so that tests can expect refusals too. Without a
    // registrationId the address must be validated before requestCertificate succeeds; with one
    // from service.invite the certificate can be requested at once.
    HalmoraErrorCode registerUser(const std::wstring& registrationId = L"")
    {
        return registration.registerUser(key.publicKeyPem(), key.toPem(), email, L"Alice", L"Tester",
                                         password, toBytes("first profile"), registrationId);
    }

    // Adds the user directly on the service, without the registration calls. Each
    // createMessageService changes what getMessageService returns, so the box is fetched right
    // away; boxes fetched earlier keep working for their own users.
    std::shared_ptr<IMessageService> boxOf(const std::string& address)
    {
        const auto user = service.addUser(address);
        registration.createMessageService(toBytes(user.certificatePem), toBytes(user.privateKeyPem));
        return registration.getMessageService();
    }

    // A plus sign in a query is commonly read as a space, so this address would show up missing
    // escaping.
    const std::wstring email = L"alice+tag@example.com";
    // The secrecy test searches for "horse", so a new password needs a new pattern there.
    const std::wstring password = L"correct horse";
    const ICA::PrivSignKeyRSA& key = testUser(L"alice@example.com").signKey;

    // Declared before the clients, because both are constructed from its sentinel; it is also
    // destroyed after them.
    TestService service;
    Impl::KelvaraRegistrationService registration{service.sentinel};
    Impl::KelvaraRoamingProfileProvider profiles{service.sentinel};
    // Empty until requestCertificate succeeds.
    SecByteBlock certificate;
};

TEST_F(AccountClients, RegisterAndCertifyAUserWithoutGivingAwaySecrets)
{
    const LogCapture log;
    // An unusable public key must leave no account behind, which the deleteUser after it confirms.
    EXPECT_EQ(registration.registerUser(toBytes("no key"), key.toPem(), email, L"A", L"T", password,
                                        toBytes("p"), L""),
              HEC_LowLevelUnknownError);
    EXPECT_EQ(registration.deleteUser(email), HEC_LowLevelUserNotExist);
    // A refused invitation must not create the account either, or the next registration would
    // report HEC_LowLevelUserAlreadyExist.
    EXPECT_EQ(registerUser(L"wrong id"), HEC_LowLevelInvalidInvitationCode);
    ASSERT_EQ(registerUser(), HEC_NoError);
    EXPECT_EQ(registerUser(), HEC_LowLevelUserAlreadyExist);

    EXPECT_EQ(registration.requestCertificate(email, password, certificate), HEC_LowLevelUserNotValidated);
    EXPECT_EQ(registration.resendVerifyEmail(email), HEC_NoError);
    EXPECT_EQ(registration.validateEmail(L"wrong code"), HEC_LowLevelInvalidValidationCode);
    const std::string code = service.verificationCode(StringHelper::toUtf8(email));
    // The connection drops before the service acts on the code. Success is expected all the same,
    // so the client has to send the call again by itself.
    service.fail("validate", Fault::dropBefore());
    ASSERT_EQ(registration.validateEmail(StringHelper::toWide(code)), HEC_NoError);
    EXPECT_EQ(registration.resendVerifyEmail(email), HEC_LowLevelUserAlreadyValidated);

    EXPECT_EQ(registration.requestCertificate(email, L"wrong", certificate), HEC_LowLevelUserPasswordInvalid);
    // A refusal at the challenge must not be taken for a wrong password. That getchallenge is the
    // last request shows that the client stops there and sends no proof.
    service.fail("getchallenge", Fault::error("Forbidden"));
    EXPECT_EQ(registration.requestCertificate(email, password, certificate), HEC_LowLevelUnknownError);
    EXPECT_EQ(service.requests().back().call, "getchallenge");
    ASSERT_EQ(registration.requestCertificate(email, password, certificate), HEC_NoError);
    EXPECT_EQ(emailFromCertificate(certificate), email);

    // "horse" betrays the password and "PRIVATE" the header of a PEM private key, whether in a
    // target or in a body.
    for (const Loopback::Request& request : service.requests())
        EXPECT_THAT(request.target + request.body, Not(testing::ContainsRegex("horse|PRIVATE")));
    // Proves that the log was captured at all; without this, the absence checked next would mean
    // nothing.
    EXPECT_TRUE(log.contains("HTTP error: UserAlreadyRegistered"));
    // The log is held to more than the requests are: it must also be free of the address, the
    // verification code and the client's response.
    EXPECT_THAT(log.text(), Not(testing::ContainsRegex("horse|example|clientresponse|" + code)));
}

TEST_F(AccountClients, KeepTheProfileUnderEtagControl)
{
    ASSERT_EQ(registerUser(StringHelper::toWide(service.invite(StringHelper::toUtf8(email)))), HEC_NoError);
    ASSERT_EQ(registration.requestCertificate(email, password, certificate), HEC_NoError);

    std::wstring etag;
    SecByteBlock profile;
    EXPECT_EQ(profiles.getRoamingProfile(email, L"wrong", etag, profile), HEC_LowLevelUserPasswordInvalid);
    ASSERT_EQ(profiles.getRoamingProfile(email, password, etag, profile), HEC_NoError);
    EXPECT_EQ(asText(profile), "first profile");

    // Keeps the tag of the first version while the upload moves etag on to the second. An upload
    // under stale then conflicts and changes nothing, whereas a download under stale fetches the
    // second version and brings stale level with etag.
    std::wstring stale = etag;
    const SecByteBlock second = randomBytes(5000);
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile), HEC_CloudEtagMatch);
    EXPECT_EQ(profiles.uploadRoamingProfile(certificate, key.toPem(), etag, second), HEC_NoError);
    EXPECT_EQ(profiles.uploadRoamingProfile(certificate, key.toPem(), stale, profile), HEC_CloudEtagConflict);
    EXPECT_NE(stale, etag);
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), stale, profile), HEC_NoError);
    EXPECT_EQ(stale, etag);
    EXPECT_EQ(profile, second);

    // Even under status 200, a reply for the version that the caller already holds counts as a
    // match, so the client cannot go by the status alone.
    service.fail("downloadroamingprofile", Fault::alter([](auto& reply) { reply.status = 200; }));
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile), HEC_CloudEtagMatch);
    EXPECT_EQ(profiles.downloadRoamingProfile(SecByteBlock(), key.toPem(), etag, profile),
              HEC_LowLevelUserCertificateInvalid);
}

TEST_F(AccountClients, TakeNoProfileWithoutAnEtag)
{
    ASSERT_EQ(registerUser(StringHelper::toWide(service.invite(StringHelper::toUtf8(email)))), HEC_NoError);
    ASSERT_EQ(registration.requestCertificate(email, password, certificate), HEC_NoError);
    std::wstring etag;
    SecByteBlock profile;
    ASSERT_EQ(profiles.getRoamingProfile(email, password, etag, profile), HEC_NoError);
    // The upload after this makes the tag out of date. Downloading with it later brings a whole
    // profile, not a match.
    const std::wstring known = etag;
    const SecByteBlock second = randomBytes(5000);
    ASSERT_EQ(profiles.uploadRoamingProfile(certificate, key.toPem(), etag, second), HEC_NoError);
    const auto withoutEtag = Fault::alter([](auto& reply) { reply.headers.erase("ETag"); });

    // Fresh variables show that a refused reply fills in neither the tag nor the profile.
    std::wstring fresh;
    SecByteBlock firstProfile;
    service.fail("getroamingprofile", withoutEtag);
    EXPECT_EQ(profiles.getRoamingProfile(email, password, fresh, firstProfile), HEC_LowLevelUnknownError);
    EXPECT_EQ(fresh, L"");
    EXPECT_EQ(firstProfile.size(), 0U);

    // Apart from the missing header this download would succeed. The client must refuse it without
    // touching etag or profile, since a new profile beside an old tag would no longer belong
    // together.
    etag = known;
    service.fail("downloadroamingprofile", withoutEtag);
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile),
              HEC_LowLevelUnknownError);
    EXPECT_EQ(etag, known);
    EXPECT_EQ(asText(profile), "first profile");

    // The upload that lost its ETag leaves the one before, so the next upload is still conditional on it.
    etag = L"";
    // An empty tag names no version, so the current profile comes back with its tag.
    ASSERT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile), HEC_NoError);
    const std::wstring beforeUpload = etag;
    service.fail("uploadroamingprofile", withoutEtag);
    // The service stores these ten bytes, but the client cannot learn their tag and has to report
    // an error.
    EXPECT_EQ(profiles.uploadRoamingProfile(certificate, key.toPem(), etag, randomBytes(10)),
              HEC_LowLevelUnknownError);
    EXPECT_EQ(etag, beforeUpload);
    // The conflict shows that the ten bytes were stored. Because etag still names the version
    // before them, the client cannot overwrite them unawares.
    EXPECT_EQ(profiles.uploadRoamingProfile(certificate, key.toPem(), etag, second), HEC_CloudEtagConflict);
    EXPECT_EQ(service.requests().back().query.at("etag"), StringHelper::toUtf8(beforeUpload));
}

TEST_F(AccountClients, TakeAnUnchangedProfileOnlyForTheVersionThatTheyNamed)
{
    ASSERT_EQ(registerUser(StringHelper::toWide(service.invite(StringHelper::toUtf8(email)))), HEC_NoError);
    ASSERT_EQ(registration.requestCertificate(email, password, certificate), HEC_NoError);
    const auto notModified = Fault::reply(304, "");

    std::wstring etag;
    SecByteBlock profile;
    // The caller has named no version yet, so "not modified" refers to nothing it holds and is an
    // error. Taking it for a match would leave the caller believing that an empty profile is
    // current.
    service.fail("downloadroamingprofile", notModified);
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile),
              HEC_LowLevelUnknownError);
    EXPECT_EQ(etag, L"");
    ASSERT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile), HEC_NoError);

    const std::wstring known = etag;
    // The same reply is a match once the request has named a version.
    service.fail("downloadroamingprofile", notModified);
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile), HEC_CloudEtagMatch);
    EXPECT_EQ(etag, known);
}

TEST_F(AccountClients, TakeNoReplyTooLongToKeepInMemory)
{
    ASSERT_EQ(registerUser(StringHelper::toWide(service.invite(StringHelper::toUtf8(email)))), HEC_NoError);
    ASSERT_EQ(registration.requestCertificate(email, password, certificate), HEC_NoError);
    const auto bob = boxOf("b@example.com");
    // One byte over the limit.
    const std::string tooLong(Impl::maxBodyInMemory + 1, ' ');

    std::wstring etag;
    SecByteBlock profile;
    // Only the body changes; status and headers stay as the service wrote them, so the length is
    // the one reason to refuse.
    service.fail("downloadroamingprofile", Fault::alter([&](auto& reply) { reply.body = tooLong; }));
    EXPECT_EQ(profiles.downloadRoamingProfile(certificate, key.toPem(), etag, profile),
              HEC_LowLevelUnknownError);
    EXPECT_EQ(etag, L"");
    EXPECT_EQ(profile.size(), 0U);

    std::deque<ServiceMessage> box;
    // The limit holds for error replies as well. Blanks between brackets are a valid empty list,
    // so the text itself gives no reason to refuse.
    service.fail("getmessages", Fault::reply(403, "[" + tooLong + "]"));
    EXPECT_EQ(bob->getMessages(box), HEC_LowLevelUnknownError);
    EXPECT_TRUE(box.empty());
}

TEST_F(AccountClients, ListABoxTooLargeForOneReplyInTurns)
{
    const auto stranger = boxOf("s@example.com");
    const auto bob = boxOf("b@example.com");
    const std::wstring s = L"s@example.com";
    const std::wstring b = L"b@example.com";
    // Its hexadecimal text just fits.
    const std::size_t fitting = Impl::maxMessageBytes / 2 - 1024;
    // In hexadecimal this message takes twice maxMessageBytes, so it is listed with a refusal and
    // without data. The fitting ones take 2 * fitting = maxMessageBytes - 2048 characters, which
    // leaves room for the other fields.
    ASSERT_EQ(stranger->sendMessage(s, b, toBytes(std::string(Impl::maxMessageBytes, 'x'))), HEC_NoError);
    // One more than a turn holds.
    const std::size_t fittingCount = Impl::maxListedBytes / fitting + 2;
    for (std::size_t count = 0; count < fittingCount; ++count)
        ASSERT_EQ(stranger->sendMessage(s, b, toBytes(std::string(fitting, 'x'))), HEC_NoError);
    ASSERT_EQ(stranger->sendMessage(s, b, toBytes("last")), HEC_NoError);
    // Ids follow the order of sending: 1 is the oversized message, 2 to sent - 1 are the fitting
    // ones, and sent is "last".
    const std::uint64_t sent = fittingCount + 2;

    std::vector<std::uint64_t> ids;
    std::vector<std::size_t> turns;
    std::deque<ServiceMessage> box;
    // Ends at the first empty turn. The bound of four keeps the test from running forever if the
    // box does not drain.
    do {
        box.clear();
        ASSERT_EQ(bob->getMessages(box), HEC_NoError);
        turns.push_back(box.size());
        for (const ServiceMessage& message : box) {
            ids.push_back(message.messageId);
            EXPECT_EQ(message.refusal == HEC_NoError, message.messageId != 1) << message.messageId;
            EXPECT_EQ(message.data.size(), message.messageId == 1      ? 0
                                           : message.messageId == sent ? 4
                                                                       : fitting);
            // Reading is what moves the list on. The refused message has to be marked too, or it
            // would come back in every turn.
            ASSERT_EQ(bob->setRead(message.messageId), HEC_NoError);
        }
    } while (!box.empty() && turns.size() < 4);

    // Suppose maxListedBytes / fitting were 4: fittingCount is 6 and sent is 8. The first turn
    // holds message 1 and five fitting ones, six in all or sent - 2; the second holds the sixth
    // fitting one and "last"; the third is empty.
    EXPECT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns.at(0), sent - 2);
    // The ids of all turns in a row must be 1 to sent, which rules out gaps, repeats and a changed
    // order.
    std::vector<std::uint64_t> expected(sent);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(ids, expected);
}

// Failures have two levels. A message that cannot be read is listed with a refusal if its id is
// clear, so that it can be marked read, and is passed over if not. A list that is itself malformed
// fails as a whole and yields nothing, not even the intact messages before the fault.
TEST_F(AccountClients, TakeOfAListWhatCanBeReadAndPassOverTheRest)
{
    const auto bob = boxOf("b@example.com");
    using Listed = std::vector<std::pair<std::uint64_t, HalmoraErrorCode>>;
    // Serves both as the result of a whole call and as the refusal of a single message.
    constexpr HalmoraErrorCode refused = HEC_LowLevelUnknownError;
    // The digits alone fill maxMessageBytes, so any message around them is over the limit.
    const std::string longData(Impl::maxMessageBytes, 'A');
    // Makes 65 values in a short text, so the count and not the length causes the refusal.
    std::string manyZeros = "0";
    for (int count = 0; count < 64; ++count)
        manyZeros += ",0";
    // Each row gives the reply, the result of the call and the ids listed with their refusals. The
    // id -5 is passed over while 9 and 7 stay, and the brackets and escaped quote inside a Sender
    // must not upset the search for the message's end. In the row with Extra, the nested id 5
    // belongs to no message, so the refusal goes to 6. An entry that is no object, as in [1],
    // spoils the whole list.
    const std::tuple<std::string, HalmoraErrorCode, Listed> cases[] = {
        {"null", HEC_NoError, {}},
        {" [ ] ", HEC_NoError, {}},
        {R"([{"MessageId":9},{"MessageId":-5},{"Data":"0A","MessageId" : 7 ,"Sender":"}{[\"","Recipient":"b"}])",
         HEC_NoError,
         {{9, HEC_NoError}, {7, HEC_NoError}}},
        {R"([{"Data":7,"MessageId":3},{"Data":"","MessageId":4,"Sender":[]}])",
         HEC_NoError,
         {{3, refused}, {4, refused}}},
        {R"([{"Data":")" + longData + R"(","Extra":{"MessageId":5},"MessageId":6}, {"MessageId":8}])",
         HEC_NoError,
         {{6, refused}, {8, HEC_NoError}}},
        {R"([{"Data":")" + longData + R"("}])", HEC_NoError, {}},
        // An id given twice, or in another spelling, names no message to mark read.
        {R"([{"MessageId":5,"Data":")" + longData + R"(","MessageId":6},{"MessageId":5,"MessageId":6}])",
         HEC_NoError,
         {}},
        {R"([{"MessageId":5,"Data":")" + longData + R"(","Message\u0049d":6}])", HEC_NoError, {}},
        // Every value costs a node of the parser, so one that holds many is refused unparsed.
        {R"([{"MessageId":2,"Data":"","Extra":[)" + manyZeros + "]}]", HEC_NoError, {{2, refused}}},
        // The service writes no comments, and one could hide values from the count.
        {R"([{"MessageId":2,"Data":"","Extra":[/*"*/)" + manyZeros + R"(/*"*/]}])", refused, {}},
        {R"([{"MessageId":2,"Data":""/**/}])", refused, {}},
        {"", refused, {}},
        {R"([{"MessageId":1})", refused, {}},
        {R"([{"MessageId":1}] x)", refused, {}},
        {R"([{"MessageId":1},])", refused, {}},
        {R"([1])", refused, {}},
        {R"({"MessageId":1})", refused, {}},
        {"nul", refused, {}},
    };
    for (const auto& [reply, result, listed] : cases) {
        service.fail("getmessages", Fault::reply(200, reply));
        std::deque<ServiceMessage> box;
        // The text is cut to 80 characters because some replies are longer than maxMessageBytes.
        EXPECT_EQ(bob->getMessages(box), result) << reply.substr(0, 80);
        Listed got;
        for (const ServiceMessage& message : box)
            got.emplace_back(message.messageId, message.refusal);
        EXPECT_EQ(got, listed) << reply.substr(0, 80);
    }
}

TEST_F(AccountClients, CountTheAddressesOfWhatATurnKeeps)
{
    const auto bob = boxOf("b@example.com");
    // Each address fills its message, and is kept at four bytes a letter.
    const std::string address(Impl::maxMessageBytes - 100, 'x');
    std::string reply = "[";
    constexpr std::size_t sent = 40;
    for (std::size_t id = 1; id <= sent; ++id) {
        // Odd ids carry the long address as sender, even ids as recipient, so leaving either field
        // out of the count would let too much through. No message has Data, so the addresses make
        // up nearly all of the size.
        reply += (id > 1 ? R"(,{"MessageId":)" : R"({"MessageId":)") + std::to_string(id) +
                 (id % 2 ? R"(,"Recipient":"b","Sender":")" : R"(,"Sender":"s","Recipient":")") + address +
                 R"("})";
    }
    reply += "]";
    service.fail("getmessages", Fault::reply(200, reply));

    std::deque<ServiceMessage> box;
    ASSERT_EQ(bob->getMessages(box), HEC_NoError);
    const std::size_t kept = box.size();
    // Without this, a client that kept nothing would pass the upper bound below.
    EXPECT_GT(kept, 0u);
    // The sum may pass maxListedBytes by one address at most, because the message that crosses the
    // limit is still kept.
    EXPECT_LE(kept * address.size() * sizeof(wchar_t),
              Impl::maxListedBytes + address.size() * sizeof(wchar_t));
}

TEST_F(AccountClients, CarryEachKindOfMessageOnItsOwnPath)
{
    EXPECT_EQ(registration.getMessageService(), nullptr);
    const auto alice = boxOf("a@example.com");
    const auto bob = boxOf("b@example.com");
    const std::wstring a = L"a@example.com";
    const std::wstring b = L"b@example.com";
    const SecByteBlock data = fromHex("00AB7F");
    // The send is the argument, so it has finished by the time the last request is read.
    const auto lastTarget = [&](HalmoraErrorCode result) {
        EXPECT_EQ(result, HEC_NoError);
        return service.requests().back().target;
    };

    EXPECT_EQ(lastTarget(alice->sendMessage(a, b, data)), "/v1/sendmessage");
    EXPECT_EQ(lastTarget(alice->sendInvite(a, b, data)), "/v1/sendinvite");
    EXPECT_EQ(lastTarget(alice->sendRequest(a, b, data)), "/v1/sendrequest");
    EXPECT_EQ(lastTarget(alice->sendOk(a, b, data)), "/v1/sendok");
    // 2 is the id of the invite, the second message sent to Bob.
    EXPECT_EQ(lastTarget(bob->replyToInvite(2, b, a, data)), "/v1/replytoinvite?messageid=2");
    // The largest id shows that all 64 bits go out unsigned. The reply succeeds although no
    // message here has that id.
    EXPECT_EQ(lastTarget(bob->replyToRequest(UINT64_MAX, b, a, data)),
              "/v1/replytorequest?messageid=18446744073709551615");
    // The id to answer travels in the query, so MessageId in the body stays 0. The leading zero
    // byte of the data survives as "00", and the newline is part of the body.
    EXPECT_EQ(service.requests().back().body,
              R"({"Data":"00AB7F","MessageId":0,"Recipient":"a@example.com","Sender":"b@example.com"})"
              "\n");

    std::deque<ServiceMessage> box;
    ASSERT_EQ(bob->getAllMessages(box), HEC_NoError);
    ASSERT_EQ(box.size(), 4u);
    // FieldsAre goes by the order of the members: id, recipient, sender, data, refusal. Adding or
    // moving a member of ServiceMessage means changing this line.
    EXPECT_THAT(box[0], testing::FieldsAre(1, b, a, testing::_, HEC_NoError));
    EXPECT_EQ(box[0].data, data);
    EXPECT_EQ(bob->setRead(box[0].messageId), HEC_NoError);
    EXPECT_EQ(bob->getMessages(box), HEC_NoError);
    // Bob was sent four messages, so six entries show that getMessages appends to the box. Callers
    // that want just the new ones must clear it first, as the test with several turns does.
    EXPECT_EQ(box.size(), 6u);

    EXPECT_EQ(alice->sendInvite(a, L"no address", data), HEC_LowLevelInvalidEmailAddress);
    // A recipient without an account is reported as not validated, not as missing.
    EXPECT_EQ(alice->sendOk(a, L"nobody@example.com", data), HEC_LowLevelUserNotValidated);
    // Alice's certificate does not cover Bob's address, so she cannot send in his name.
    EXPECT_EQ(alice->sendOk(b, a, data), HEC_LowLevelUserCertificateInvalid);
}

} // namespace
} // namespace Halmora::Testing
