#include "support/Api/ClientMachine.h"
#include "support/Api/RequestGate.h"
#include "support/Util/TestSupport.h"

// Alice invites Bob and takes the invitation back, under another spelling of his address or while he is being
// admitted.

namespace Halmora::Testing {
namespace {

class Withdrawal : public testing::Test {
protected:
    void SetUp() override
    {
        alice.verboseLog = true;
        alice.signUp("alice@example.com");
        bob.signUp("bob@example.com");
        caskel = alice.createCaskel("Plans");
    }

    /// Bob accepts each invitation that he has, and Alice reads his answers.
    void bobAcceptsAll()
    {
        bob.call("kel_handle_messages");
        for (const Json::Value& request : bob.call("kel_get_share_requests"))
            bob.call("kel_accept_share_request", request["requestId"], "");
    }

    bool bobHasJoined()
    {
        bob.call("kel_handle_messages");
        return !bob.call("kel_get_groups").empty();
    }

    Loopback::LoopbackService service;
    ClientMachine alice{service};
    ClientMachine bob{service};
    std::string caskel;
};

TEST_F(Withdrawal, TakesTheInvitationsOfEverySpellingOfTheAddress)
{
    ASSERT_EQ(alice.invite(caskel, "Bob@Example.com", KEL_PERMISSION_EDITOR), KEL_SUCCEEDED);
    ASSERT_EQ(alice.invite(caskel, "bob@example.com", KEL_PERMISSION_READER), KEL_SUCCEEDED);
    EXPECT_EQ(alice.call("kel_get_users").size(), 2u) << "Bob is listed once";

    alice.call("kel_remove_pending_user", caskel, " BOB@Example.com");
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4");
    bobAcceptsAll();
    alice.call("kel_handle_messages");
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4");
    EXPECT_FALSE(bobHasJoined());
}

TEST_F(Withdrawal, DuringTheUploadThatAdmitsTheInviteeLeavesHimOut)
{
    ASSERT_EQ(alice.invite(caskel, bob.email, KEL_PERMISSION_EDITOR), KEL_SUCCEEDED);
    bobAcceptsAll();

    std::future<Json::Value> withdrawal;
    {
        RequestGate gate(service, [&](const Loopback::Request& request) {
            return request.call == "uploadfile" && request.user == alice.email;
        });
        std::future<Json::Value> admission = alice.begin("kel_handle_messages");
        ASSERT_TRUE(gate.waitForRequest());
        withdrawal = alice.begin("kel_remove_pending_user", caskel, "Bob@example.com");
        // Either it has returned, or it waits once it has withdrawn.
        ASSERT_TRUE(eventually([&] {
            return withdrawal.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   alice.traceLog().find("Withdrew the invitation") != std::string::npos;
        }));
        gate.open();
        admission.get();
    }
    withdrawal.get();
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4");
    EXPECT_FALSE(bobHasJoined());
}

} // namespace
} // namespace Halmora::Testing
