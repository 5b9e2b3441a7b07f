/*
 * Runs the core's account calls (log-in, registration, master key, credentials) on a ClientMachine
 * against a loopback service, and checks what the user gets when replies are lost, refused or
 * replaced. A test signs users up, sets faults on named service calls and then calls the core by
 * name. The outcome is read from the returned status, the address of the logged-in user, the
 * profile files on the disk and the requests that the service recorded. Some tests delete
 * profile.roaming in between, because a local copy can log a user in while the service fails.
 */
#include "Util/Encryption/SaltedBlob.h"
#include "support/Api/ClientMachine.h"

#include <functional>

namespace Halmora::Testing {
namespace {

using Loopback::Fault;
using Loopback::LoopbackService;

class Account : public testing::Test {
protected:
    // Hands the status back, so that a test can expect a refusal. The directory stays the same
    // from user to user, which lets one log-in meet the files that another left.
    Json::Value logIn(const std::string& email, const std::string& password = ClientMachine::password)
    {
        return machine.call("kel_rp_load_with_password", machine.profileDir, email, password);
    }

    Json::Value registerAs(const std::string& email, const std::string& password = ClientMachine::password,
                           const std::string& invitationCode = "")
    {
        return machine.call("kel_reg_register_user", machine.profileDir, email, password, "First", "Last",
                            invitationCode);
    }

    // Empty when nobody is logged in.
    Json::Value loggedIn() { return machine.call("kel_rp_get_useremail"); }

    const std::string alice = "alice@example.com";
    const std::string bob = "bob@example.com";
    // Declared before the machine, which is built with a reference to it and must be destroyed
    // first.
    LoopbackService service;
    ClientMachine machine{service};
};

TEST_F(Account, ALogInTellsWhyItFailed)
{
    machine.signUp(alice);
    // Read while Alice is logged in: each case below tries the master key as well as the password.
    const Json::Value masterKey = machine.call("kel_rp_get_masterkey");

    // It opens with the user's key, but holds no profile.
    SecByteBlock salt;
    HalmoraErrorCode error = HEC_NoError;
    const SecByteBlock key = toBytes(masterKey.asString());
    // Opening the stored blob yields its salt. Encrypting with that salt and the same key gets the
    // log-in past the decryption, so that it fails on the content.
    ASSERT_TRUE(
        Util::decryptBlobWithKey(toBytes(service.stored().at("profiles/" + alice)), key, salt, error));
    const std::string blob(asText(Util::encryptBlob(toBytes("no profile"), key, salt)));
    const Fault garbled = Fault::alter([&](Loopback::Reply& reply) { reply = {200, blob, {{"ETag", "1"}}}; });

    // The status depends on the call that fails as much as on the failure: "Forbidden" means a
    // missing user at downloadroamingprofile, a missing credential at getaccountinfo and a bad
    // password at getroamingprofile. Rows with a local copy must come first, since the first row
    // without one deletes the file.
    const struct {
        bool hasLocalCopy;
        const char* call;
        Fault fault;
        int status;
    } cases[] = {
        {true, "downloadroamingprofile", Fault::dropBefore(), KEL_USER_NETWORK_ERROR},
        {true, "downloadroamingprofile", Fault::error("Forbidden"), KEL_USER_NOT_EXISTING},
        {true, "downloadroamingprofile", garbled, KEL_USER_NOT_EXISTING},
        {true, "downloadroamingprofile", Fault::status(400), KEL_USER_ERROR},
        {true, "getaccountinfo", Fault::error("Forbidden"), KEL_USER_NO_CLOUD_CREDENTIAL},
        {true, "getaccountinfo", Fault::dropBefore(), KEL_USER_NETWORK_ERROR},
        {false, "getchallenge", Fault::dropBefore(), KEL_USER_NETWORK_ERROR},
        {false, "getroamingprofile", Fault::error("Forbidden"), KEL_USER_BAD_PASSWORD},
        {false, "getroamingprofile", Fault::error("FileNotExists"), KEL_USER_NOT_EXISTING},
        {false, "getroamingprofile", garbled, KEL_USER_PROFILE_UNREADABLE},
    };
    for (const auto& [hasLocalCopy, call, fault, status] : cases) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(status));
        if (!hasLocalCopy)
            std::filesystem::remove(machine.profileDir + "profile.roaming");
        // Lasting, because both log-ins of a case have to meet the fault.
        service.fail(call, fault, LoopbackService::always);

        EXPECT_EQ(logIn(alice), status);
        // With a local copy Alice is logged in although the status tells of a failure; without
        // one, nobody is.
        EXPECT_EQ(loggedIn(), hasLocalCopy ? alice : "");
        // Without the local copy the master key is refused as such, whichever fault is set.
        EXPECT_EQ(machine.call("kel_rp_load_with_masterkey", machine.profileDir, masterKey),
                  hasLocalCopy ? status : KEL_USER_BAD_MASTER_KEY);
        service.clearFaults();
    }
}

TEST_F(Account, AProofOfThePasswordWhoseReplyIsLostIsMadeAgainForANewChallenge)
{
    machine.signUp(alice);
    // Without the local copy the log-in has to prove the password to the service.
    std::filesystem::remove(machine.profileDir + "profile.roaming");
    service.fail("getroamingprofile", Fault::dropAfter());
    EXPECT_EQ(logIn(alice), KEL_USER_OK);

    ASSERT_EQ(registerAs(bob), KEL_USER_NOT_VERIFIED);
    machine.call("kel_reg_verify_code", service.verificationCode(bob));
    service.fail("getcertificate", Fault::dropAfter());
    EXPECT_EQ(machine.call("kel_reg_verify_check", machine.password), KEL_USER_OK);
    // Both getroamingprofile and getcertificate prove the password. A repeated request that reused
    // its old challenge would leave fewer challenges than proofs.
    EXPECT_EQ(service.requestCount("getchallenge"),
              service.requestCount("getroamingprofile") + service.requestCount("getcertificate"));
}

TEST_F(Account, ASecondUserWithTheSamePasswordGetsNothingOfTheFirst)
{
    ClientMachine bobs(service);
    bobs.signUp(bob);
    machine.signUp(alice);
    machine.createCaskel("Alice's");
    ASSERT_EQ(bobs.invite(bobs.createCaskel("Bob's"), alice, KEL_PERMISSION_READER), KEL_SUCCEEDED);
    machine.call("kel_get_cloud_info");
    EXPECT_EQ(logIn(" Alice@Example.com"), KEL_USER_OK);
    EXPECT_EQ(logIn(""), KEL_USER_OK);
    machine.call("kel_lp_init", machine.profileDir);

    // Changed after Alice's cloud info was fetched, so the new number shows that Bob isn't given
    // the one remembered from her.
    service.setQuota({.maxBytes = 123'456'789});
    const std::size_t before = service.requestCount();
    machine.logIn(bob);
    machine.call("kel_handle_messages");

    EXPECT_EQ(loggedIn(), bob);
    EXPECT_EQ(machine.call("kel_get_groups")[0]["name"], "Bob's");
    EXPECT_EQ(machine.call("kel_get_cloud_info")[0]["maxBytes"], 123'456'789);
    // Requests up to `before` may be Alice's. A later one in her name would mean that her
    // credential or her queue outlived the switch.
    for (const Loopback::Request& request : service.requests())
        EXPECT_TRUE(request.number <= before || request.user != alice) << request.target;
}

TEST_F(Account, AProfileThatTheServiceSendsForAnotherAddressSignsNobodyIn)
{
    ClientMachine bobs(service);
    bobs.signUp(bob);
    machine.signUp(alice);
    std::filesystem::remove(machine.profileDir + "profile.roaming");
    // Both users signed up with the same default password, so a password that opens this profile
    // doesn't show that it is Alice's.
    const std::string bobsProfile = service.stored().at("profiles/" + bob);
    service.fail("getroamingprofile",
                 Fault::alter([bobsProfile](Loopback::Reply& reply) { reply.body = bobsProfile; }),
                 LoopbackService::always);

    EXPECT_EQ(logIn(alice), KEL_USER_ERROR);
    EXPECT_EQ(loggedIn(), "");
    EXPECT_FALSE(std::filesystem::exists(machine.profileDir + "profile.roaming"));
    // A save after the refused log-in must not write Bob's profile under Alice's name either.
    machine.call("kel_rp_save");
    EXPECT_FALSE(std::filesystem::exists(machine.profileDir + "profile.roaming"));
}

TEST_F(Account, OtherUsersTurnsInTheDirectoryKeepWhatTheFirstNeverUploaded)
{
    ClientMachine bobs(service);
    bobs.signUp(bob);
    machine.signUp(alice);
    const Json::Value masterKey = machine.call("kel_rp_get_masterkey");
    // While uploads of the profile fail, the new Caskel is recorded in this directory's files
    // alone. Losing them to another user's save would lose the Caskel's entry.
    service.fail("uploadroamingprofile", Fault::dropBefore(), LoopbackService::always);
    const std::string caskel = machine.createCaskel("Only here");
    machine.write("plan", "Alice's");
    machine.push();
    service.clearFaults();

    // Loads the local profile and the groups anew, so that the answers come from the files and not
    // from what was still in memory.
    const auto expectAlicesCaskel = [&] {
        machine.call("kel_lp_init", machine.profileDir);
        machine.call("kel_init_groups");
        const Json::Value group = machine.call("kel_get_group", caskel);
        EXPECT_EQ(group["name"], "Only here");
        EXPECT_EQ(group["mountPath"], machine.folder.string());
        EXPECT_EQ(group["localState"], KEL_LOCAL_IDLE);
    };
    // A full turn of another user. The save at its end is what could overwrite Alice's files.
    const auto turnOf = [&](const std::function<void()>& logIn) {
        logIn();
        machine.call("kel_lp_init", machine.profileDir);
        machine.call("kel_rp_save");
    };
    turnOf([&] { EXPECT_EQ(logIn(bob), KEL_USER_OK); });
    EXPECT_EQ(logIn(alice), KEL_USER_OK);
    expectAlicesCaskel();

    // A user who isn't verified yet takes a turn as well, and Alice then returns by her master key
    // instead of her password.
    turnOf([&] { EXPECT_EQ(registerAs("carol@example.com"), KEL_USER_NOT_VERIFIED); });
    turnOf([&] { EXPECT_EQ(logIn(bob), KEL_USER_OK); });
    EXPECT_EQ(machine.call("kel_rp_load_with_masterkey", machine.profileDir, masterKey), KEL_USER_OK);
    expectAlicesCaskel();

    // The key came back too: what the mount pushes opens elsewhere.
    machine.call("kel_rp_refresh");
    machine.push();
    ClientMachine laptop(service);
    laptop.logIn(alice);
    laptop.mount(caskel);
    laptop.pull();
    EXPECT_EQ(laptop.tree(), (Tree{{"plan", "Alice's"}}));
}

TEST_F(Account, AnUnverifiedUserDoesntInheritTheCloudAndMayLoadTheLocalProfileEarly)
{
    machine.signUp(alice);
    ASSERT_EQ(registerAs(bob), KEL_USER_NOT_VERIFIED);
    machine.call("kel_lp_init", machine.profileDir);
    EXPECT_EQ(machine.call("kel_rp_get_username"), "First Last");
    EXPECT_EQ(machine.call("kel_rp_get_userfirstname"), "");
    // No quota is known for Bob yet. Any other number here would be Alice's.
    EXPECT_EQ(machine.call("kel_get_cloud_info")[0]["maxBytes"], -1);

    machine.call("kel_reg_verify_code", service.verificationCode(bob));
    // A wrong password doesn't use up the registration: the right one still completes it.
    EXPECT_EQ(machine.call("kel_reg_verify_check", "wrong"), KEL_USER_NOT_EXISTING);
    ASSERT_EQ(machine.call("kel_reg_verify_check", machine.password), KEL_USER_OK);
    machine.call("kel_handle_messages");

    EXPECT_EQ(service.requests().back().call, "getmessages");
    // The request has to carry Bob's name although Alice's credential was in use on this machine
    // before.
    EXPECT_EQ(service.requests().back().user, bob);
}

TEST_F(Account, AFailedRegistrationLeavesTheRealProfileAlone)
{
    machine.signUp(alice);
    const std::string profile = readFile(machine.profileDir + "profile.roaming");

    service.fail("register", Fault::dropBefore(), LoopbackService::always);
    EXPECT_EQ(registerAs(bob), KEL_USER_NETWORK_ERROR);
    // Saving after each failed registration gives a half-made profile its chance to replace
    // Alice's file, which is compared byte for byte at the end.
    machine.call("kel_rp_save");
    service.clearFaults();
    EXPECT_EQ(registerAs(alice, "wrong"), KEL_USER_BAD_PASSWORD);
    machine.call("kel_rp_save");

    EXPECT_EQ(loggedIn(), "");
    EXPECT_EQ(readFile(machine.profileDir + "profile.roaming"), profile);
}

TEST_F(Account, RegisteringAgainKeepsWhatWasNeverUploaded)
{
    machine.signUp(alice);
    machine.call("kel_rp_set_additionaldata", "key", "only here");
    machine.call("kel_rp_save");

    // With the right password, registering a known address ends like a log-in, and has to merge
    // with the local file instead of replacing it.
    EXPECT_EQ(registerAs(alice), KEL_USER_OK);
    EXPECT_EQ(machine.call("kel_rp_get_additionaldata", "key"), "only here");
}

TEST_F(Account, AnInvitationCodeVerifiesAtOnceAndAWrongOneIsIgnored)
{
    machine.init();
    EXPECT_EQ(registerAs(alice, machine.password, service.invite(alice)), KEL_USER_OK);
    EXPECT_EQ(registerAs(bob, machine.password, "wrong"), KEL_USER_NOT_VERIFIED);
    // Three requests for two registrations: the wrong code costs Bob a second one.
    EXPECT_EQ(service.requestCount("register"), 3u);
}

TEST_F(Account, TwoMachinesMayBothCompleteARegistration)
{
    ClientMachine other(service);
    machine.init();
    other.init();
    ASSERT_EQ(registerAs(alice), KEL_USER_NOT_VERIFIED);
    machine.call("kel_reg_verify_code", service.verificationCode(alice));
    // The other machine logs in once the code is confirmed and adds a Caskel. The first machine
    // completes later and must take over that profile, not put an empty one in its place.
    other.logIn(alice);
    const std::string caskel = other.createCaskel("Plans");
    other.write("file", "content");
    other.push();

    EXPECT_EQ(machine.call("kel_reg_verify_check", machine.password), KEL_USER_OK);
    machine.call("kel_lp_init", machine.profileDir);
    machine.call("kel_init_groups");
    machine.mount(caskel);
    machine.pull();
    EXPECT_EQ(machine.tree(), other.tree());
}

TEST_F(Account, ARefusedCredentialSignsNothing)
{
    machine.signUp(alice);
    const Loopback::Credentials other = service.addUser(bob);
    // A matching certificate and key, but those of another account.
    const std::string otherText = other.certificatePem + other.privateKeyPem;

    // The uploaded credential stays, and so does the account that the store's requests are made as.
    EXPECT_EQ(machine.call("kel_rp_set_cloud_credentials", "kelvara", KEL_CREDENTIAL_CERTIFICATE_AND_KEY,
                           otherText),
              KEL_USER_ERROR);
    machine.createCaskel("Plans");
    const auto requests = service.requests();
    // Searched from the end, to find the request that the new Caskel caused.
    const auto created =
        std::find_if(requests.rbegin(), requests.rend(),
                     [](const Loopback::Request& request) { return request.call == "createshare"; });
    ASSERT_NE(created, requests.rend());
    EXPECT_EQ(created->user, alice);
}

} // namespace
} // namespace Halmora::Testing
