#include "LowLevel/Service/KelvaraMessageService.h"
#include "LowLevel/Service/MessageListing.h"
#include "support/Api/ClientMachine.h"
#include "support/LowLevel/TestService.h"

namespace Halmora::Testing {
namespace {

using LowLevel::Impl::maxBodyInMemory;
using LowLevel::Impl::maxMessageBytes;

TEST(MessageBox, IsReadWhateverAStrangerHasFilledItWith)
{
    TestService service;
    ClientMachine alice(service);
    ClientMachine bob(service);
    alice.signUp("alice@example.com");
    bob.signUp("bob@example.com");
    const std::string caskel = alice.createCaskel("Holiday");

    // Each is too long to be read, and together they are more than a reply kept whole could be.
    const Loopback::Credentials stranger = service.addUser("mallory@example.com");
    LowLevel::Impl::KelvaraMessageService strangers(toBytes(stranger.certificatePem),
                                                    toBytes(stranger.privateKeyPem), service.sentinel);
    const SecByteBlock junk = toBytes(std::string(maxMessageBytes / 2 + 1, 'x'));
    const std::size_t sent = maxBodyInMemory / maxMessageBytes + 1;
    for (std::size_t count = 0; count < sent; ++count)
        ASSERT_EQ(strangers.sendMessage(L"mallory@example.com", L"bob@example.com", junk), HEC_NoError);
    ASSERT_EQ(alice.invite(caskel, bob.email, KEL_PERMISSION_EDITOR), KEL_SUCCEEDED);

    EXPECT_EQ(bob.call("kel_handle_messages"), KEL_MESSAGES_DONE);
    const Json::Value requests = bob.call("kel_get_share_requests");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["groupName"], "Holiday");

    // What couldn't be read is marked read too, and doesn't come again.
    const std::size_t marked = service.requestCount("setread");
    EXPECT_EQ(marked, sent + 1);
    EXPECT_EQ(bob.call("kel_handle_messages"), KEL_MESSAGES_DONE);
    EXPECT_EQ(service.requestCount("setread"), marked);
}

} // namespace
} // namespace Halmora::Testing
