// One push, one pull and one invitation, each repeated with a mishap at its first request, at its second, and
// so on to its last. Afterwards the profiles open, the work completes, and nothing is lost.

#include "support/Api/ClientMachine.h"

#include <atomic>

namespace Halmora::Testing {
namespace {

using Loopback::Fault;
using Loopback::LoopbackService;
namespace fs = std::filesystem;

// The sanitizers make each round several times slower, so they get a sample.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t stride = 5;
#else
constexpr std::size_t stride = 1;
#endif

enum class Mishap {
    Refused,
    ReplyLost,
    /// The reply is lost, and the service stays out of reach for the rest of the work.
    Outage,
    KilledBeforeItTakesEffect,
    KilledAfterItTookEffect
};

/// Two users' machines, on which Alice has a Caskel with some files.
struct Scene {
    Scene()
    {
        alice.signUp("alice@example.com");
        bob.signUp("bob@example.com");
        caskel = alice.createCaskel("Plans");
        for (const char* name : {"kept", "edited", "deleted", "old/file"})
            alice.write(name, std::string("first ") + name);
        alice.push();
    }

    void shareAndPull()
    {
        alice.share(caskel, bob);
        bob.pull();
    }

    void makeChanges() const
    {
        alice.write("edited", "second");
        alice.write("new/file", "new");
        fs::remove(alice.folder / "deleted");
        fs::remove_all(alice.folder / "old");
    }

    /// Does the work with a mishap at its n-th request. False when it hasn't that many.
    bool suffer(Mishap mishap, std::size_t n, const std::function<void()>& work)
    {
        const std::size_t target = service.requestCount() + n;
        service.failNth(n, faultOf(mishap));
        if (mishap == Mishap::Outage) {
            service.failWhen([target](const Loopback::Request& request) { return request.number > target; },
                             Fault::dropBefore(), LoopbackService::always);
        }
        try {
            work();
        } catch (const HostEnded&) {
            EXPECT_TRUE(killed);
        }
        const bool happened = service.requestCount() >= target;
        service.clearFaults();
        service.waitForRequests(service.requestCount());

        if (killed) {
            alice.restart();
            bob.restart();
        }
        return happened;
    }

    Fault faultOf(Mishap mishap)
    {
        const auto kill = [this](Loopback::Reply&) {
            killed = true;
            alice.kill();
            bob.kill();
        };
        switch (mishap) {
        case Mishap::Refused: return Fault::status(400);
        case Mishap::KilledBeforeItTakesEffect: return {.takesEffect = false, .change = kill};
        case Mishap::KilledAfterItTookEffect: return {.change = kill};
        default: return Fault::dropAfter();
        }
    }

    /// Lost replies may cost a conflict and a round more, and nothing else.
    void expectToConvergeOn(const Tree& expected)
    {
        for (int round = 0; round < 3; ++round) {
            for (ClientMachine* machine : {&alice, &bob}) {
                machine->push();
                machine->pull();
            }
        }
        EXPECT_EQ(alice.tree(), expected);
        EXPECT_EQ(bob.tree(), expected);
    }

    LoopbackService service;
    ClientMachine alice{service};
    ClientMachine bob{service};
    std::string caskel;
    std::atomic<bool> killed = false;
};

/// The users' side of an invitation. They repeat a step only when nothing shows that it was taken.
struct Exchange {
    void advance()
    {
        if (!invited && scene.alice.members(scene.caskel).find(scene.bob.email) == std::string::npos)
            invited =
                scene.alice.invite(scene.caskel, scene.bob.email, KEL_PERMISSION_EDITOR) == KEL_SUCCEEDED;

        scene.bob.call("kel_handle_messages");
        for (const Json::Value& request : scene.bob.call("kel_get_share_requests")) {
            if (!accepted && request["status"] == KEL_REQUEST_RECEIVED)
                accepted =
                    scene.bob.call("kel_accept_share_request", request["requestId"], "") == KEL_SUCCEEDED;
        }
        scene.alice.call("kel_handle_messages");
        scene.bob.call("kel_handle_messages");
    }

    Scene& scene;
    bool invited = false;
    bool accepted = false;
};

class AtEveryRequest : public testing::TestWithParam<Mishap> {
protected:
    /// `story` returns whether the mishap has happened.
    static void sweep(const std::function<bool(Scene&, std::size_t)>& story)
    {
        std::size_t n = 0;
        for (bool happened = true; happened && !HasFailure();) {
            SCOPED_TRACE("request " + std::to_string(n += stride));
            Scene scene;
            happened = story(scene, n);
        }
        EXPECT_GT(n, stride) << "No mishap has happened.";
        RecordProperty("mishaps", static_cast<int>(n / stride - 1));
    }
};

TEST_P(AtEveryRequest, OfAPush)
{
    sweep([](Scene& scene, std::size_t n) {
        scene.shareAndPull();
        scene.makeChanges();
        const Tree expected = scene.alice.tree();

        const bool happened = scene.suffer(GetParam(), n, [&] { scene.alice.push(); });
        scene.expectToConvergeOn(expected);
        return happened;
    });
}

TEST_P(AtEveryRequest, OfAPull)
{
    sweep([](Scene& scene, std::size_t n) {
        scene.shareAndPull();
        scene.makeChanges();
        scene.alice.push();
        scene.bob.write("edited", "Bob's own");
        Tree expected = scene.alice.tree();
        expected["edited - 1"] = "Bob's own";

        // The second pull fetches what the first has found in the listings.
        const bool happened = scene.suffer(GetParam(), n, [&] { scene.bob.pull(), scene.bob.pull(); });
        scene.expectToConvergeOn(expected);
        EXPECT_EQ(readFile(scene.bob.folder / ".kelvara/Trash/old/file"), "first old/file");
        return happened;
    });
}

TEST_P(AtEveryRequest, OfAnInvitation)
{
    sweep([](Scene& scene, std::size_t n) {
        Exchange exchange{scene};
        const bool happened = scene.suffer(GetParam(), n, [&] { exchange.advance(); });
        for (int round = 0; round < 3; ++round)
            exchange.advance();

        for (ClientMachine* machine : {&scene.alice, &scene.bob}) {
            EXPECT_EQ(machine->members(scene.caskel), "alice@example.com 4, bob@example.com 2");
            EXPECT_EQ(machine->call("kel_get_share_requests").size(), 0u);
        }
        scene.bob.mount(scene.caskel);
        scene.bob.write("Bob's", "hello");
        Tree expected = scene.alice.tree();
        expected["Bob's"] = "hello";
        scene.expectToConvergeOn(expected);
        return happened;
    });
}

std::string nameOf(const testing::TestParamInfo<Mishap>& info)
{
    constexpr const char* names[] = {"Refused", "ReplyLost", "Outage", "KilledBefore", "KilledAfter"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Mishaps, AtEveryRequest,
                         testing::Values(Mishap::Refused, Mishap::ReplyLost, Mishap::Outage,
                                         Mishap::KilledBeforeItTakesEffect, Mishap::KilledAfterItTookEffect),
                         nameOf);

} // namespace
} // namespace Halmora::Testing
