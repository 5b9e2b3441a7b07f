#include "support/Api/ClientMachine.h"

#include <set>

namespace Halmora::Testing {
namespace {

using testing::StartsWith;

/// Two users go through the life of a Caskel with the library that is shipped.
class WholeStory : public testing::Test {
protected:
    void registerAlice()
    {
        const std::string address = alice.email = "alice@example.com";
        EXPECT_EQ(alice.call("kel_test", "a\U0001F511"), "a\U0001F511a\U0001F511");
        ASSERT_EQ(alice.init(), KEL_CORE_INITIALISED);
        EXPECT_EQ(alice.call("kel_get_version_uniqueid").asString().size(), 40u);
        EXPECT_EQ(alice.call("kel_reg_delete_user", "nobody@example.com"), KEL_USER_NOT_EXISTING);

        ASSERT_EQ(alice.call("kel_rp_pregen_usersignkey", 1), KEL_PREGEN_OK);
        ASSERT_EQ(alice.call("kel_reg_register_user", alice.profileDir, address, alice.password, "Alice",
                             "M\u00FCller", ""),
                  KEL_USER_NOT_VERIFIED);
        EXPECT_EQ(alice.call("kel_get_version_status"), KEL_VERSION_ACCEPTED);
        EXPECT_EQ(alice.call("kel_reg_verify_resend"), KEL_USER_NOT_VERIFIED);
        EXPECT_EQ(alice.call("kel_reg_verify_code", "wrong"), KEL_USER_NOT_VERIFIED);
        EXPECT_EQ(alice.call("kel_reg_verify_code", service.verificationCode(address)), KEL_USER_VERIFIED);
        EXPECT_EQ(alice.call("kel_reg_verify_resend"), KEL_USER_VERIFIED);
        ASSERT_EQ(alice.call("kel_reg_verify_check", alice.password), KEL_USER_OK);
        alice.call("kel_lp_init", alice.profileDir);

        EXPECT_EQ(alice.call("kel_rp_get_useremail"), address);
        EXPECT_EQ(alice.call("kel_rp_get_username"), "Alice M\u00FCller");
        EXPECT_EQ(alice.call("kel_rp_get_userfirstname"), "Alice");
        EXPECT_EQ(alice.call("kel_rp_get_userlastname"), "M\u00FCller");
    }

    void keepDataAcrossARestart()
    {
        const std::string value("\0\xFF", 2);
        for (const std::string profile : {"kel_rp_", "kel_lp_"}) {
            alice.call(profile + "set_additionaldata", "kept", value);
            alice.call(profile + "set_additionaldata", "dropped", value);
            alice.call(profile + "delete_additionaldata", "dropped");
            alice.call(profile + "save");
        }
        const Json::Value masterKey = alice.call("kel_rp_get_masterkey");
        EXPECT_EQ(alice.call("kel_core_dispose"), KEL_CORE_DISPOSED);
        noteUsedExports(alice);

        alice.relaunch();
        alice.init();
        ASSERT_EQ(alice.call("kel_rp_load_with_masterkey", alice.profileDir, masterKey), KEL_USER_OK);
        alice.call("kel_lp_init", alice.profileDir);
        for (const std::string profile : {"kel_rp_", "kel_lp_"}) {
            EXPECT_EQ(alice.call(profile + "get_additionaldata", "kept"), value);
            EXPECT_EQ(alice.call(profile + "get_additionaldata", "dropped"), "");
        }
    }

    void createAndPush()
    {
        caskel = alice.createCaskel("Plans");
        alice.write("sub/gr\u00FC\u00DFe.txt", "first");
        EXPECT_EQ(alice.push(), KEL_PUSH_NOTHING_PENDING);

        const Json::Value group = alice.call("kel_get_groups")[0];
        EXPECT_EQ(group["name"], "Plans");
        EXPECT_EQ(group["uri"], caskel);
        EXPECT_EQ(group["cloudType"], "kelvara");
        EXPECT_EQ(group["mountPath"], alice.folder.string());
        EXPECT_EQ(group["status"], KEL_GROUP_READY);
        EXPECT_EQ(group["localState"], KEL_LOCAL_IDLE);

        const Json::Value stats = alice.call("kel_get_cloud_perf_stat", 1);
        EXPECT_EQ(stats["sharesCreated"], 1);
        EXPECT_EQ(stats["uploadsCompleted"].asUInt(), service.requestCount("uploadfile"));
        EXPECT_GE(stats["periodEnd"].asInt(), stats["periodStart"].asInt());
        EXPECT_EQ(alice.call("kel_get_cloud_perf_stat", 0)["uploadsCompleted"], 0);
    }

    void inviteBob()
    {
        ASSERT_EQ(alice.invite(caskel, bob.email, KEL_PERMISSION_READER, "s\u00E9same"), KEL_SUCCEEDED);
        EXPECT_EQ(alice.members(caskel), "alice@example.com 4, bob@example.com 1?");
        EXPECT_EQ(alice.call("kel_get_users")[1]["name"], bob.email);

        EXPECT_EQ(bob.call("kel_handle_messages"), KEL_MESSAGES_DONE);
        const Json::Value request = bob.call("kel_get_share_requests")[0];
        EXPECT_EQ(request["groupName"], "Plans");
        EXPECT_EQ(request["groupUri"], caskel);
        EXPECT_EQ(request["memberCount"], 1);
        EXPECT_EQ(request["inviteNumber"].asInt64(), 4294967295);
        EXPECT_EQ(request["cloudType"], "kelvara");
        EXPECT_EQ(request["senderName"], "Alice M\u00FCller");
        EXPECT_EQ(request["senderEmail"], alice.email);
        EXPECT_THAT(request["senderCertificate"].asString(), StartsWith("-----BEGIN CERTIFICATE-----"));
        EXPECT_EQ(request["permission"], KEL_PERMISSION_READER);
        EXPECT_EQ(request["passwordRequired"], 1);
        EXPECT_EQ(request["status"], KEL_REQUEST_RECEIVED);

        EXPECT_EQ(bob.call("kel_accept_share_request", request["requestId"], "sesame"), KEL_FAILED);
        ASSERT_EQ(bob.call("kel_accept_share_request", request["requestId"], "s\u00E9same"), KEL_SUCCEEDED);
        EXPECT_EQ(bob.call("kel_get_share_requests")[0]["status"], KEL_REQUEST_SENT);
        alice.call("kel_handle_messages");
        bob.call("kel_handle_messages");

        EXPECT_EQ(bob.call("kel_get_share_requests").size(), 0u);
        EXPECT_EQ(bob.members(caskel), "alice@example.com 4, bob@example.com 1");
        EXPECT_EQ(bob.call("kel_get_friends")[0], alice.email);
        EXPECT_EQ(alice.call("kel_get_users")[1]["name"], "bob Tester");
    }

    void letBobWrite()
    {
        bob.mount(caskel);
        bob.pull();
        EXPECT_EQ(bob.tree(), alice.tree());

        ASSERT_EQ(
            alice.call("kel_change_permission", caskel, userPermission(bob.email, KEL_PERMISSION_EDITOR)),
            KEL_SUCCEEDED);
        bob.call("kel_refresh_group", caskel);
        bob.write("hinted.txt", "second");
        bob.write("sub/unhinted.txt", "third");
        Json::Value hints;
        hints.append((bob.folder / "no Unicode: \xED\xA0\x80").string());
        hints.append((bob.folder / "hinted.txt").string());
        bob.call("kel_add_push_hints", hints);
        EXPECT_EQ(bob.call("kel_push_hints", bob.folder), KEL_PUSH_NOTHING_PENDING);

        alice.pull();
        EXPECT_EQ(alice.tree(),
                  (Tree{{"hinted.txt", "second"}, {"sub/", ""}, {"sub/gr\u00FC\u00DFe.txt", "first"}}));
    }

    void withdrawInvitations()
    {
        const std::string other = bob.call("kel_create_group", "Other", "kelvara").asString();
        for (const std::string withdrawal : {"kel_decline_share_request", "kel_remove_pending_caskel"}) {
            ASSERT_EQ(bob.invite(other, alice.email, KEL_PERMISSION_EDITOR), KEL_SUCCEEDED);
            alice.call("kel_handle_messages");
            const Json::Value id = alice.call("kel_get_share_requests")[0]["requestId"];
            alice.call("releaseResultsInPieces");
            if (withdrawal == "kel_remove_pending_caskel")
                alice.call("kel_accept_share_request", id, "");

            alice.call(withdrawal, id);
            EXPECT_EQ(alice.call("kel_get_share_requests").size(), 0u) << withdrawal;
            bob.call("kel_remove_pending_user", other, alice.email);
            EXPECT_EQ(bob.members(other), "bob@example.com 4");
        }
    }

    void lookAtTheAccount()
    {
        const Json::Value cloud = alice.call("kel_get_cloud_info")[0];
        EXPECT_EQ(cloud["userName"], alice.email);
        EXPECT_EQ(cloud["maxBytes"].asInt64(), Loopback::Quota().maxBytes);
        EXPECT_FLOAT_EQ(cloud["usedPercent"].asFloat(), cloud["usedBytes"].asFloat() / 1e8f);
        EXPECT_GT(cloud["usedBytes"].asInt(), 0);
        EXPECT_EQ(cloud["authMethods"][0]["type"], KEL_CREDENTIAL_CERTIFICATE_AND_KEY);
        EXPECT_EQ(alice.call("kel_rp_set_cloud_credentials", "kelvara", 2, "no PEM"),
                  KEL_USER_NO_CLOUD_CREDENTIAL);

        EXPECT_EQ(service.requestCount("senderror"), 0u);
        alice.call("kel_send_error_details", "It rains.");
        EXPECT_THAT(service.requests().back().body, StartsWith("\"It rains.\""));
    }

    void part()
    {
        ASSERT_EQ(alice.call("kel_remove_user", caskel, bob.email), KEL_SUCCEEDED);
        bob.call("kel_refresh_group", caskel);
        EXPECT_EQ(bob.call("kel_get_group", caskel)["status"], KEL_GROUP_ACCESS_LOST);
        bob.call("kel_leave_group", caskel);
        EXPECT_EQ(bob.call("kel_get_groups")[1]["status"], KEL_GROUP_LEFT);

        alice.call("kel_unmount_group", caskel);
        EXPECT_EQ(alice.call("kel_delete_group", caskel), KEL_SUCCEEDED);
        EXPECT_EQ(alice.call("kel_get_groups")[0]["status"], KEL_GROUP_DELETED);
        EXPECT_EQ(alice.tree().size(), 3u);
        alice.call("kel_rp_refresh");
        alice.logIn(alice.email);
        EXPECT_EQ(alice.call("kel_get_groups").size(), 0u);
    }

    void noteUsedExports(ClientMachine& machine)
    {
        for (const Json::Value& name : machine.call("usedExports"))
            used.insert(name.asString());
    }

    Loopback::LoopbackService service;
    ClientMachine alice{service, Core::Shipped};
    ClientMachine bob{service, Core::Shipped};
    std::string caskel;
    std::set<std::string> used;
};

TEST_F(WholeStory, RunsEveryExport)
{
    auto bobSignsUp = std::async(std::launch::async, [&] { bob.signUp("bob@example.com"); });
    ASSERT_NO_FATAL_FAILURE(registerAlice());
    bobSignsUp.get();
    ASSERT_NO_FATAL_FAILURE(keepDataAcrossARestart());
    createAndPush();
    ASSERT_NO_FATAL_FAILURE(inviteBob());
    ASSERT_NO_FATAL_FAILURE(letBobWrite());
    ASSERT_NO_FATAL_FAILURE(withdrawInvitations());
    lookAtTheAccount();
    part();

    noteUsedExports(alice);
    noteUsedExports(bob);
    EXPECT_EQ(used.size(), 74u);
    EXPECT_EQ(used, exportsOfShippedLibrary());
}

} // namespace
} // namespace Halmora::Testing
