/*
 * Drives two or three client machines against one loopback service to check which invitations
 * leave the inviter's machine and what they leave in the group. The fixture signs up Alice and Bob
 * and gives Alice a Caskel; the tests invite through her machine and let the invited machines
 * handle their messages. Comparing the service's request count before and after a call tells a
 * local refusal from one that needed the service.
 */
#include "Facade/RoamingProfile.h"
#include "support/Api/ClientMachine.h"

#include <set>

// Alice invites others to a Caskel of hers, or tries to.

namespace Halmora::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Inviting : public testing::Test {
protected:
    void SetUp() override
    {
        alice.signUp("alice@example.com");
        bob.signUp("bob@example.com");
        caskel = alice.createCaskel("Plans");
    }

    /// "carol@example.com 1", in no particular order.
    std::set<std::string> invitees()
    {
        // Members whose pending field isn't 1 are left out. The set sorts its strings, so a test
        // can expect them alphabetically.
        std::set<std::string> invited;
        const Json::Value group = alice.call("kel_get_group", caskel);
        for (const Json::Value& member : group["members"]) {
            if (member["pending"] == 1)
                invited.insert(member["email"].asString() + " " + member["permission"].asString());
        }
        return invited;
    }

    Loopback::LoopbackService service;
    ClientMachine alice{service};
    ClientMachine bob{service};
    std::string caskel;
};

TEST_F(Inviting, RefusesWhatCantBeAnAddressAndSendsAnAddressWithoutTheWhiteSpaceAroundIt)
{
    const std::size_t requests = service.requestCount();
    for (const char* nobody : {"", " ", "not an address", "a@b@example.com", "@example.com", "carol@",
                               "carol@exam ple.com", "carol\x01@example.com", "b\u0085ob@example.com",
                               "bob\u200B@example.com", "bob@example.com\u202E", "\uFEFFbob@example.com"})
        EXPECT_EQ(alice.invite(caskel, nobody, KEL_PERMISSION_READER), KEL_FAILED) << nobody;
    EXPECT_EQ(service.requestCount(), requests);
    // The twelve addresses above leave one record of this code between them, not twelve.
    EXPECT_EQ(alice.timesLogged(HEC_LowLevelInvalidEmailAddress), 1);

    // One that only the service can tell from an address.
    EXPECT_EQ(alice.invite(caskel, "carol/x@example.com", KEL_PERMISSION_READER), KEL_FAILED);
    EXPECT_THAT(invitees(), IsEmpty());

    ClientMachine carol(service);
    carol.signUp("carol@example.com");
    // Stripping covers more than ASCII: U+3000 and U+00A0 here, a tab and U+2028 in the next call.
    EXPECT_EQ(alice.invite(caskel, "\u3000bob@example.com\u00A0", KEL_PERMISSION_EDITOR), KEL_SUCCEEDED);
    EXPECT_EQ(alice.invite(caskel, "carol@example.com\t\u2028", KEL_PERMISSION_READER), KEL_SUCCEEDED);
    EXPECT_THAT(invitees(), ElementsAre("bob@example.com 2", "carol@example.com 1"));
    for (ClientMachine* invitee : {&bob, &carol}) {
        invitee->call("kel_handle_messages");
        EXPECT_EQ(invitee->call("kel_get_share_requests").size(), 1u) << invitee->email;
    }
    EXPECT_EQ(service.requestCount("senderror"), 0u);
}

TEST_F(Inviting, ACaskelWhoseNameNoInvitationCanCarryIsNeverMade)
{
    const std::size_t longest = Facade::RoamingProfile::maxInvitationTextLength;
    const std::size_t requests = service.requestCount();
    EXPECT_TRUE(alice.call("kel_create_group", std::string(longest + 1, 'n'), "kelvara").isNull());
    EXPECT_EQ(service.requestCount(), requests);
    // The one group is "Plans" from SetUp, so the refused name left nothing on the machine either.
    EXPECT_EQ(alice.call("kel_get_groups").size(), 1u);

    // The limit itself is allowed: a name of exactly this length has to reach Bob whole.
    const std::string name(longest, 'n');
    const std::string uri = alice.call("kel_create_group", name, "kelvara").asString();
    ASSERT_EQ(alice.invite(uri, bob.email, KEL_PERMISSION_READER), KEL_SUCCEEDED);
    bob.call("kel_handle_messages");
    const Json::Value requested = bob.call("kel_get_share_requests");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0]["groupName"], name);
    EXPECT_EQ(service.requestCount("senderror"), 0u);
}

} // namespace
} // namespace Halmora::Testing
