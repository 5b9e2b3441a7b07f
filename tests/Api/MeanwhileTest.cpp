#include "support/Api/ClientMachine.h"
#include "support/Api/RequestGate.h"

#include <atomic>

// Two members, one of whom pulls, changes and pushes while the other's upload waits at the service.

namespace Halmora::Testing {
namespace {

using Loopback::EmptyEtag;
namespace fs = std::filesystem;

class Meanwhile : public testing::TestWithParam<EmptyEtag> {
protected:
    void SetUp() override
    {
        service.setEmptyEtag(GetParam());
        alice.signUp("alice@example.com");
        caskel = alice.createCaskel("Plans");
        bob.signUp("bob@example.com");
        alice.share(caskel, bob);
    }

    /// Alice pushes, and Bob does his part while her `upload`-th upload of this push waits.
    void whileAliceUploads(int upload, const std::function<void()>& bobsPart)
    {
        std::atomic<int> uploads = 0;
        RequestGate gate(service, [&](const Loopback::Request& request) {
            return request.call == "uploadfile" && request.user == alice.email && ++uploads == upload;
        });
        std::future<Json::Value> push = alice.begin("kel_push", alice.folder);
        ASSERT_TRUE(gate.waitForRequest());
        bobsPart();
        gate.open();
        push.get();
    }

    /// Both, once they have synced until neither has anything to push.
    Tree settledTree()
    {
        for (int round = 0; round < maxRounds; ++round) {
            alice.pull();
            const bool aliceIsDone = alice.push() == KEL_PUSH_NOTHING_PENDING;
            bob.pull();
            const bool bobIsDone = bob.push() == KEL_PUSH_NOTHING_PENDING;
            alice.pull();
            if (aliceIsDone && bobIsDone && alice.tree() == bob.tree())
                break;
        }
        EXPECT_EQ(bob.tree(), alice.tree());
        return alice.tree();
    }

    static constexpr int maxRounds = 5;

    Loopback::LoopbackService service;
    ClientMachine alice{service};
    ClientMachine bob{service};
    std::string caskel;
};

INSTANTIATE_TEST_SUITE_P(, Meanwhile, testing::Values(EmptyEtag::CreateOnly, EmptyEtag::NoCondition),
                         [](const auto& info) { return info.index == 0 ? "CreateOnly" : "NoCondition"; });

TEST_P(Meanwhile, NewEntriesOfOneNameAsAFileAndAsAFolderKeepBoth)
{
    alice.write("x", "of alice");
    fs::create_directories(alice.folder / "y");
    alice.write("y/f", "of alice");
    fs::create_directories(bob.folder / "x");
    bob.write("x/f", "of bob");
    bob.write("y", "of bob");

    // After the root's listing names both, before the first upload of either.
    whileAliceUploads(2, [&] {
        bob.pull();
        bob.push();
    });
    EXPECT_EQ(settledTree(), (Tree{{"x", "of alice"},
                                   {"x - 1/", ""},
                                   {"x - 1/f", "of bob"},
                                   {"y/", ""},
                                   {"y/f", "of alice"},
                                   {"y - 1", "of bob"}}));
}

TEST_P(Meanwhile, NewChildKeepsAFolderThatIsDeletedOrRenamedBeforeItsFirstUpload)
{
    fs::create_directories(alice.folder / "d");
    alice.write("d/seen", "1");
    alice.push();
    bob.pull();

    alice.write("d/x", "2");
    // After d's listing names x, before x's first upload.
    whileAliceUploads(2, [&] {
        bob.pull();
        fs::remove_all(bob.folder / "d");
        bob.push();
    });
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/x", "2"}}));

    alice.write("d/y", "3");
    whileAliceUploads(2, [&] {
        bob.pull();
        fs::rename(bob.folder / "d", bob.folder / "e");
        bob.push();
    });
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/y", "3"}, {"e/", ""}, {"e/x", "2"}}));
}

} // namespace
} // namespace Halmora::Testing
