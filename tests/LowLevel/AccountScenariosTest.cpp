/*
 * Holds the service's clients and the simulation to the same error codes by running each scenario
 * once against either. The fixture fills the same two interface pointers, registration and
 * profiles, for both, so the scenarios don't see which side they have; just its constructor,
 * mailedCode() and invite() tell them apart. The usual path is sign-up, validation of the address,
 * issue of the certificate and then a message box opened with that certificate, which is what
 * open() does. An invited user skips the validation.
 */
#include "ICA/CertificateSet.h"
#include "LowLevel/Service/KelvaraRegistrationService.h"
#include "LowLevel/Service/KelvaraRoamingProfileProvider.h"
#include "Util/ASN1/Record.h"
#include "support/LowLevel/Simulation.h"
#include "support/LowLevel/TestService.h"

// What the layers above may expect of the account services. Every scenario runs against the service's clients
// and against the simulation.

namespace Halmora::Testing {
namespace {

using namespace LowLevel;
using ::testing::IsEmpty;

// An aggregate whose member order matters: tests write Account{email} or Account{email, password}
// and leave the rest to the defaults. Each instance draws its own key, so two accounts with one
// address still differ in key. certificatePem stays empty until fetchCertificate() fills it.
struct Account {
    std::wstring email;
    std::wstring password = L"p\u00E4ssw\u00F6rd";
    ICA::PrivSignKeyRSA key{testRandom(), 1024};
    SecByteBlock certificatePem{};
};

class AnyAccountService : public ::testing::TestWithParam<std::string> {
protected:
    AnyAccountService()
    {
        // Both halves must share one LocalDb, since the profile stored at sign-up is read back
        // through the other interface. A non-null database is also what the helpers below take as
        // the sign of the simulation.
        if (GetParam() == "Simulation") {
            database = std::make_shared<LocalDb>();
            registration = std::make_shared<LocalRegistrationService>(database);
            profiles = std::make_shared<LocalRoamingProfileProvider>(database);
            return;
        }
        // Started only here, so the simulation runs no server. It has to exist before the clients,
        // which are built on its sentinel.
        service.emplace();
        registration = std::make_shared<Impl::KelvaraRegistrationService>(service->sentinel);
        profiles = std::make_shared<Impl::KelvaraRoamingProfileProvider>(service->sentinel);
        ICA::Certificate root;
        // A root has no issuer to be checked against, hence the null issuer and the skipped check.
        // Both stores are singletons, so what is added here outlives the fixture.
        root.fromPem(toBytes(service->rootCaPem()), nullptr, /*skipTrustCheck=*/true);
        ICA::TrustedCAs::instance().add(root);
        ICA::CertStore::instance().addPem(toBytes(service->userCaPem()));
    }

    // Returns the code instead of expecting success, because scenarios also test refusals. The
    // profile handed in here is the one that the roaming scenario later downloads.
    HalmoraErrorCode signUp(const Account& account, const std::wstring& registrationId = L"")
    {
        return registration->registerUser(account.key.publicKeyPem(), account.key.toPem(), account.email,
                                          L"Zo\u00EB", L"Doe", account.password, toBytes("first profile"),
                                          registrationId);
    }

    // Reads the code where the mail would have been sent from. The test service takes UTF-8, the
    // database wide strings.
    std::wstring mailedCode(const Account& account)
    {
        return database
                   ? database->getValidationCode(account.email)
                   : StringHelper::toWide(service->verificationCode(StringHelper::toUtf8(account.email)));
    }

    // The id returned is tied to the address: bob's id is refused when another address signs up
    // with it.
    std::wstring invite(const Account& account)
    {
        return database ? database->invite(account.email)
                        : StringHelper::toWide(service->invite(StringHelper::toUtf8(account.email)));
    }

    HalmoraErrorCode fetchCertificate(Account& account)
    {
        return registration->requestCertificate(account.email, account.password, account.certificatePem);
    }

    /// Takes the account through registration.
    std::shared_ptr<IMessageService> open(Account& account)
    {
        // EXPECT and not ASSERT, as ASSERT's bare return doesn't compile in a function that
        // returns a value. A failed step therefore doesn't stop the next ones.
        EXPECT_EQ(signUp(account), HEC_NoError);
        EXPECT_EQ(registration->validateEmail(mailedCode(account)), HEC_NoError);
        EXPECT_EQ(fetchCertificate(account), HEC_NoError);
        // registration hands out the service created last. Callers keep the returned pointer, so
        // alice's box stays usable after bob's has been opened through the same registration.
        registration->createMessageService(account.certificatePem, account.key.toPem());
        return registration->getMessageService();
    }

    // Exactly one of service and database is set. Members are destroyed in reverse order, so the
    // service outlives the clients declared after it.
    std::optional<TestService> service;
    std::shared_ptr<LocalDb> database;
    std::shared_ptr<IRegistrationService> registration;
    std::shared_ptr<IRoamingProfileProvider> profiles;
    Account alice{L"alice@example.com"};
    Account bob{L"bob@example.com"};
};

// The parameter becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, AnyAccountService, ::testing::Values("Service", "Simulation"),
                         [](const auto& test) { return test.param; });

// A failed call is reported but still returns the queue. Callers index it with at(0), which throws
// on an empty one instead of reading past its end.
std::deque<ServiceMessage> unreadIn(IMessageService& box)
{
    std::deque<ServiceMessage> messages;
    EXPECT_EQ(box.getMessages(messages), HEC_NoError);
    return messages;
}

TEST_P(AnyAccountService, CertifiesAUserWhoHasRegisteredAndVerifiedHisAddress)
{
    // Same address, but another password and a key of its own.
    Account impostor{alice.email, L"another password"};
    // An address nobody registered is answered like a wrong password.
    EXPECT_EQ(fetchCertificate(alice), HEC_LowLevelUserPasswordInvalid);
    EXPECT_EQ(signUp(alice), HEC_NoError);
    EXPECT_EQ(signUp(impostor), HEC_LowLevelUserAlreadyExist);
    // The password is checked before the validation: the right one learns that the address is
    // still unconfirmed, the wrong one on the next line doesn't.
    EXPECT_EQ(fetchCertificate(alice), HEC_LowLevelUserNotValidated);
    EXPECT_EQ(fetchCertificate(impostor), HEC_LowLevelUserPasswordInvalid);

    EXPECT_EQ(registration->resendVerifyEmail(alice.email), HEC_NoError);
    // Read after the resend, so the test holds whether or not a resend draws a new code.
    const std::wstring code = mailedCode(alice);
    EXPECT_EQ(registration->validateEmail(L"guess"), HEC_LowLevelInvalidValidationCode);
    EXPECT_EQ(registration->validateEmail(code), HEC_NoError);
    // A code works once.
    EXPECT_EQ(registration->validateEmail(code), HEC_LowLevelInvalidValidationCode);
    EXPECT_EQ(registration->resendVerifyEmail(alice.email), HEC_LowLevelUserAlreadyValidated);
    EXPECT_EQ(fetchCertificate(impostor), HEC_LowLevelUserPasswordInvalid);
    ASSERT_EQ(fetchCertificate(alice), HEC_NoError);

    const ICA::Certificate issuer = ICA::CertStore::instance().getDefault();
    ICA::Certificate certificate;
    certificate.fromPem(alice.certificatePem, &issuer);
    EXPECT_EQ(certificate.getEmail(), alice.email);
    // The first and last name given at sign-up, joined by a space. The non-ASCII letter shows that
    // the encoding survives the way there and back.
    EXPECT_EQ(certificate.getCommonName(), L"Zo\u00EB Doe");
    EXPECT_TRUE(certificate.getPublicSignKey().equals(*alice.key.getPublicKey()));

    // Peers get the chain with one more link, that of an agreement key.
    const auto agreement = newAgreementCredentials({alice.key, certificate}, {});
    EXPECT_NO_THROW(ASN1::fromDer(ASN1::toDer(agreement.certificate), ICA::Certificate()));
}

TEST_P(AnyAccountService, NeedsNoVerificationOfAnInvitedUser)
{
    const std::wstring registrationId = invite(bob);
    // Sent while bob has no account yet. It waits for him and is the one unread message at the
    // end.
    EXPECT_EQ(open(alice)->sendInvite(alice.email, bob.email, toBytes("join us")), HEC_NoError);

    // Neither an unknown id nor a real one under the wrong address is accepted, and neither
    // attempt uses up bob's id, which works on the third call.
    EXPECT_EQ(signUp(bob, L"guess"), HEC_LowLevelInvalidInvitationCode);
    EXPECT_EQ(signUp(Account{L"eve@example.com"}, registrationId), HEC_LowLevelInvalidInvitationCode);
    EXPECT_EQ(signUp(bob, registrationId), HEC_NoError);
    ASSERT_EQ(fetchCertificate(bob), HEC_NoError);
    registration->createMessageService(bob.certificatePem, bob.key.toPem());
    EXPECT_EQ(unreadIn(*registration->getMessageService()).size(), 1U);
}

TEST_P(AnyAccountService, KeepsTheRoamingProfileUnderEtagControl)
{
    open(alice);
    const SecByteBlock& certificate = alice.certificatePem;
    const SecByteBlock key = alice.key.toPem();
    std::wstring here;
    SecByteBlock profile;
    // The password gives access without a certificate. The empty etag means that no version is
    // held yet; the successful call below stores the current one in it.
    EXPECT_EQ(profiles->getRoamingProfile(alice.email, L"guess", here, profile),
              HEC_LowLevelUserPasswordInvalid);
    EXPECT_EQ(profiles->getRoamingProfile(alice.email, alice.password, here, profile), HEC_NoError);
    EXPECT_EQ(asText(profile), "first profile");
    EXPECT_EQ(profiles->downloadRoamingProfile(certificate, key, here, profile), HEC_CloudEtagMatch);

    // Two devices start from the same etag. The upload moves elsewhere on to the new version, so
    // here is stale: its upload is refused, and the download then brings it level again.
    std::wstring elsewhere = here;
    EXPECT_EQ(profiles->uploadRoamingProfile(certificate, key, elsewhere, toBytes("second")), HEC_NoError);
    EXPECT_EQ(profiles->uploadRoamingProfile(certificate, key, here, toBytes("stale")),
              HEC_CloudEtagConflict);
    EXPECT_EQ(profiles->downloadRoamingProfile(certificate, key, here, profile), HEC_NoError);
    EXPECT_EQ(asText(profile), "second");
    EXPECT_EQ(here, elsewhere);
}

TEST_P(AnyAccountService, MarksAnAnsweredMessageReadInTheBoxOfWhoAnswers)
{
    const auto aliceBox = open(alice);
    const auto bobBox = open(bob);
    EXPECT_EQ(aliceBox->sendInvite(alice.email, bob.email, toBytes("invite")), HEC_NoError);
    const ServiceMessage invitation = unreadIn(*bobBox).at(0);
    EXPECT_EQ(std::tie(invitation.sender, invitation.recipient), std::tie(alice.email, bob.email));
    EXPECT_EQ(asText(invitation.data), "invite");

    // Answering marks the message named by the id as read in the box of the one who answers, with
    // no call to setRead().
    EXPECT_EQ(bobBox->replyToInvite(invitation.messageId, bob.email, alice.email, toBytes("request")),
              HEC_NoError);
    EXPECT_THAT(unreadIn(*bobBox), IsEmpty());
    EXPECT_EQ(
        aliceBox->replyToRequest(unreadIn(*aliceBox).at(0).messageId, alice.email, bob.email, toBytes("ok")),
        HEC_NoError);
    EXPECT_THAT(unreadIn(*aliceBox), IsEmpty());
    // The last message gets no answer, so it has to be marked by hand.
    EXPECT_EQ(bobBox->setRead(unreadIn(*bobBox).at(0).messageId), HEC_NoError);
    EXPECT_THAT(unreadIn(*bobBox), IsEmpty());

    std::deque<ServiceMessage> all;
    EXPECT_EQ(bobBox->getAllMessages(all), HEC_NoError);
    // Read messages are still listed, in the order sent: "invite", then "ok". The "request" went
    // to alice.
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(asText(all[1].data), "ok");
}

TEST_P(AnyAccountService, RefusesAMessageInAnothersNameOrWithoutARecipient)
{
    const auto aliceBox = open(alice);
    const auto bobBox = open(bob);
    const SecByteBlock data = toBytes("data");

    // The sender named must be the address in the certificate that opened the box.
    EXPECT_EQ(bobBox->sendMessage(alice.email, bob.email, data), HEC_LowLevelUserCertificateInvalid);
    EXPECT_EQ(bobBox->sendRequest(bob.email, bob.email, data), HEC_LowLevelUnknownError);
    // An address without an account gets the same code as one not yet validated.
    EXPECT_EQ(bobBox->sendOk(bob.email, L"nobody@example.com", data), HEC_LowLevelUserNotValidated);
    EXPECT_THAT(unreadIn(*bobBox), IsEmpty());
}

} // namespace
} // namespace Halmora::Testing
