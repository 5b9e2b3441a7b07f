/*
 * Runs calls of the library against each other, from several threads and from inside callbacks,
 * and checks that exclusive calls get their turn while queries still answer. A ClientMachine's
 * call() waits for the answer, while begin() hands back a future, so a test can have several calls
 * under way. Where the overlap has to be certain, a RequestGate holds a chosen request at the
 * loopback service: the test starts a call, waits until its request has arrived, makes the rival
 * calls, and then opens the gate and collects the futures. Several tests also count the possible
 * deadlocks in the machine's log.
 */
#include "support/Api/ClientMachine.h"
#include "support/Api/RequestGate.h"

#include <set>

namespace Halmora::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Alice is signed up and has one Caskel with a file that she hasn't pushed yet, so the first push
// of a test has something to upload.
class Threads : public testing::Test {
protected:
    void SetUp() override
    {
        alice.signUp("alice@example.com");
        caskel = alice.createCaskel("Plans");
        alice.write("file", "content");
        // Discards what the set-up has queued, so that a test sees only the notifications of its
        // own calls.
        alice.host->takeNotifications();
    }

    // Declared before the machine that is built on it, so it is there first and goes last.
    Loopback::LoopbackService service;
    ClientMachine alice{service};
    std::string caskel;
};

TEST_F(Threads, EachNotificationComesOnceAndOnlyWhileItsCallbackIsSet)
{
    alice.call("kel_set_callbacks", true);
    alice.push();
    std::vector<Json::Value> finished = alice.takeNotifications("sync");
    // Leaves only the notice that a file is finished; those of folders and of progress go. A size
    // of 1 below then means that the end of the one upload was announced once.
    std::erase_if(finished, [](const Json::Value& json) {
        return json["finished"] != true || json["fileType"] != KEL_FILE_TYPE_FILE;
    });
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["syncAction"], KEL_SYNC_UPLOAD);
    EXPECT_EQ(finished[0]["path"], "/file");
    EXPECT_EQ(finished[0]["uri"], caskel);
    EXPECT_EQ(finished[0]["progress"].asFloat(), 1);
    EXPECT_EQ(finished[0]["failed"], false);

    alice.call("kel_unmount_group", caskel);
    const std::vector<Json::Value> changes = alice.takeNotifications("changedItem");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["type"], KEL_CHANGED_CASKEL);
    EXPECT_EQ(changes[0]["text"], caskel);

    service.setVersionVerdict(Loopback::VersionVerdict::Outdated);
    alice.call("kel_handle_messages");
    // at() throws when no such notification came, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(alice.takeNotifications("versionStatus").at(0)["status"], KEL_VERSION_OUTDATED);

    // The mount and the pull come after the callbacks are unset, and the list taken below isn't
    // narrowed to one kind, so a notification of whatever kind fails the test.
    alice.call("kel_set_callbacks", false);
    alice.mount(caskel);
    alice.pull();
    EXPECT_THAT(alice.host->takeNotifications(), IsEmpty());
}

TEST_F(Threads, FromACallbackQueriesWorkAndOtherCallsFailAtOnce)
{
    ClientMachine bob(service);
    bob.signUp("bob@example.com");
    // Makes the client announce an outdated version, so that `versionStatus` is among the
    // callbacks that the end of the test expects.
    service.setVersionVerdict(Loopback::VersionVerdict::Outdated);
    // The host makes these requests from inside its callbacks and adds the answers to each
    // notification under `results`, keyed by the name of the call.
    alice.call("callFromCallbacks", HostProcess::request("kel_get_group", caskel),
               HostProcess::request("kel_get_groups"), HostProcess::request("kel_get_users"),
               HostProcess::request("kel_delete_group", caskel), HostProcess::request("kel_rp_save"),
               HostProcess::request("kel_core_init", alice.profileDir, 0, "", "", "", "", ""));

    {
        // An exclusive call that waits behind the push would keep every other call out.
        RequestGate gate(service, "uploadfile");
        std::future<Json::Value> push = alice.begin("kel_push", alice.folder);
        ASSERT_TRUE(gate.waitForRequest());
        std::future<Json::Value> save = alice.begin("kel_lp_save");
        // This waits for its answer while the gate is still closed. If the pending save kept it
        // out, the test would never get as far as opening the gate.
        alice.call("kel_get_group", caskel);
        gate.open();
        push.get();
        save.get();
    }
    // From here on the steps are there to set off callbacks of different kinds while the host
    // still answers each with the requests above.
    alice.share(caskel, bob);
    alice.call("kel_refresh_group", caskel);
    alice.call("kel_unmount_group", caskel);
    alice.mount(caskel);
    alice.pull();

    // A set drops repeats and sorts the names, which is why the expected ones below are in
    // alphabetical order.
    std::set<std::string> callbacks;
    for (const Json::Value& notification : alice.host->takeNotifications()) {
        const Json::Value& results = notification["results"];
        callbacks.insert(notification["callback"].asString());
        EXPECT_EQ(results["kel_get_group"]["members"][0]["email"], alice.email)
            << notification.toStyledString();
        EXPECT_EQ(results["kel_get_groups"][0]["name"], "Plans") << notification.toStyledString();
        EXPECT_EQ(results["kel_get_users"][0]["email"], alice.email) << notification.toStyledString();
        EXPECT_EQ(results["kel_delete_group"], KEL_FAILED);
        EXPECT_EQ(results["kel_core_init"], KEL_CORE_INITIALISING);
    }
    EXPECT_THAT(callbacks, ElementsAre("caskelState", "changedItem", "sync", "versionStatus"));
    EXPECT_GT(alice.timesLogged(HEC_PossibleDeadlockError), 0);
    // The refused calls leave their mark in the local log only; no error report goes to the
    // service.
    EXPECT_EQ(service.requestCount("senderror"), 0u);
}

/// Long enough for any exclusive call here; one that is starved waits for minutes.
constexpr std::chrono::seconds exclusiveCallBound(60);

/// Threads that call without a pause, as a host that polls does.
class Pollers : Util::NotCopyable {
public:
    static constexpr int count = 8;

    // Each of the pollers gets the whole list of requests and repeats it until told to stop.
    template <class... Requests>
    Pollers(ClientMachine& machine, const Requests&... requests) : machine(machine)
    {
        for (int poller = 0; poller < count; ++poller)
            running.push_back(machine.begin("keepCalling", requests...));
        // Without this wait the exclusive call could start before the pollers do, and the test
        // would pass without any contention.
        machine.call("waitForRounds", count);
    }

    // The pollers have to be told to stop first: their futures become ready only when their loops
    // end, so collecting them earlier would hang. This also runs when an assertion leaves the
    // scope early.
    ~Pollers()
    {
        machine.call("stopCalling");
        for (std::future<Json::Value>& poller : running)
            poller.get();
    }

private:
    // Only referred to, so the machine has to outlive the pollers.
    ClientMachine& machine;
    std::vector<std::future<Json::Value>> running;
};

// Tried twice: a save among pushes and pulls of a logged-in user, and a log-in among pushes on a
// machine that has no user yet.
TEST_F(Threads, AnExclusiveCallGetsInWhileOthersKeepCalling)
{
    {
        const Pollers syncing(alice, HostProcess::request("kel_push", alice.folder),
                              HostProcess::request("kel_pull", alice.folder));
        std::future<Json::Value> save = alice.begin("kel_lp_save");
        EXPECT_EQ(save.wait_for(exclusiveCallBound), std::future_status::ready) << "kel_lp_save still waits";
    }

    ClientMachine laptop(service);
    laptop.init();
    {
        const Pollers early(laptop, HostProcess::request("kel_push", laptop.folder));
        std::future<Json::Value> logIn = laptop.begin("kel_rp_load_with_password", laptop.profileDir,
                                                      alice.email, ClientMachine::password);
        ASSERT_EQ(logIn.wait_for(exclusiveCallBound), std::future_status::ready) << "the log-in still waits";
        EXPECT_EQ(logIn.get(), KEL_USER_OK);
    }
    // However often the 8 pollers have pushed, the log holds this error exactly once.
    EXPECT_EQ(laptop.timesLogged(HEC_NotPermittedOperation), 1);
}

TEST_F(Threads, TheLocalProfileIsReplacedOnlyOnceTheCaskelsHaveLoaded)
{
    ClientMachine laptop(service);
    laptop.init();
    laptop.call("kel_rp_load_with_password", laptop.profileDir, alice.email, ClientMachine::password);
    laptop.call("kel_lp_init", laptop.profileDir);

    RequestGate gate(service, "downloadfile");
    std::future<Json::Value> loading = laptop.begin("kel_init_groups");
    ASSERT_TRUE(gate.waitForRequest());
    // A second replacement of the same local profile, begun while kel_init_groups is held in the
    // middle of a download. A timeout is the wanted result here, as it shows that the replacement
    // is still waiting.
    std::future<Json::Value> replacing = laptop.begin("kel_lp_init", laptop.profileDir);
    // It waits for as long as the Caskels load; the time only bounds how long the test looks.
    EXPECT_EQ(replacing.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
    gate.open();
    loading.get();
    replacing.get();

    // The Caskel can be mounted and is ready and idle, so neither the loading nor the replacement
    // has spoilt the other's result.
    laptop.mount(caskel);
    EXPECT_EQ(laptop.call("kel_get_group", caskel)["status"], KEL_GROUP_READY);
    EXPECT_EQ(laptop.call("kel_get_group", caskel)["localState"], KEL_LOCAL_IDLE);
}

TEST(Invitation, LeavesTheProfileToOthersWhileItWaitsForItsCaskel)
{
    Loopback::LoopbackService service;
    ClientMachine alice(service), bob(service);
    // The test looks for a line in the trace log further down, so this is set before Alice's first
    // call.
    alice.verboseLog = true;
    alice.signUp("alice@example.com");
    bob.signUp("bob@example.com");
    const std::string caskel = alice.createCaskel("Plans");

    // The Caskel is held for as long as it downloads.
    RequestGate gate(service, "downloadfile");
    std::future<Json::Value> refresh = alice.begin("kel_refresh_group", caskel);
    ASSERT_TRUE(gate.waitForRequest());
    std::future<Json::Value> invitation =
        alice.begin("kel_invite_user", caskel, userPermission(bob.email, KEL_PERMISSION_READER), "");
    // With the Caskel held, the invitation can't be recognised by a request at the service, so its
    // trace line shows that it has begun.
    ASSERT_TRUE(
        eventually([&] { return alice.traceLog().find("Facade::inviteUser called") != std::string::npos; }));
    // Answers while both the refresh and the invitation are unfinished; if it had to wait for
    // them, the gate would never open.
    EXPECT_EQ(alice.call("kel_rp_get_useremail"), alice.email);

    gate.open();
    refresh.get();
    EXPECT_EQ(invitation.get(), KEL_SUCCEEDED);
    // Bob is listed as a reader, and the question mark goes with an invitation that he hasn't
    // accepted.
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4, bob@example.com 1?");
    EXPECT_EQ(alice.timesLogged(HEC_PossibleDeadlockError), 0);
}

/// Long enough for a query anywhere here; one that waits for a held request waits until it is let go.
constexpr std::chrono::seconds queryBound(30);

TEST(Queries, AnswerWhileARequestOfTheirCaskelIsHeldAtTheService)
{
    Loopback::LoopbackService service;
    ClientMachine alice(service), bob(service);
    alice.signUp("alice@example.com");
    bob.signUp("bob@example.com");
    const std::string caskel = alice.createCaskel("Plans");
    alice.share(caskel, bob);

    // What follows the host in the Caskel's Uri: its container, and the name of its record in there.
    const std::string record = caskel.substr(caskel.find('/', caskel.find("://") + 3) + 1);
    const auto transferOfTheRecord = [&](const std::string& call, const ClientMachine& machine) {
        // `call` is copied because the parameter is gone by the time the gate uses the predicate.
        // The record and the machines live until the end of the test.
        return [&, call](const Loopback::Request& request) {
            return request.call == call && request.resource == record && request.user == machine.email;
        };
    };
    const auto call = [](const std::string& name) {
        return [name](const Loopback::Request& request) { return request.call == name; };
    };

    // The machine sends the held request and the queries alike, and is asked afterwards for the
    // members and the status.
    struct Held {
        const char* what;
        ClientMachine& machine;
        Json::Value request;
        std::function<bool(const Loopback::Request&)> matches;
        std::string membersAfter;
        int statusAfter;
    };
    // The order matters, as each case starts from what the last one left. Bob is an editor (2) at
    // first, the second case makes him a reader (1), which his own pull then brings to his
    // machine, the fourth removes him, and the fifth deletes the Caskel, so no members are left.
    const Held cases[] = {
        {"a download of the record", alice, HostProcess::request("kel_refresh_group", caskel),
         transferOfTheRecord("downloadfile", alice), "alice@example.com 4, bob@example.com 2",
         KEL_GROUP_READY},
        {"the upload of a new permission", alice,
         HostProcess::request("kel_change_permission", caskel,
                              userPermission(bob.email, KEL_PERMISSION_READER)),
         transferOfTheRecord("uploadfile", alice), "alice@example.com 4, bob@example.com 1", KEL_GROUP_READY},
        {"a pull's download of the record", bob, HostProcess::request("kel_pull", bob.folder),
         transferOfTheRecord("downloadfile", bob), "alice@example.com 4, bob@example.com 1", KEL_GROUP_READY},
        {"the store's part of a removal", alice, HostProcess::request("kel_remove_user", caskel, bob.email),
         call("setpermission"), "alice@example.com 4", KEL_GROUP_READY},
        {"a deletion", alice, HostProcess::request("kel_delete_group", caskel), call("deleteshare"), "",
         KEL_GROUP_DELETED},
    };

    for (const Held& held : cases) {
        SCOPED_TRACE(held.what);
        RequestGate gate(service, held.matches);
        std::future<Json::Value> request = held.machine.host->send(held.request);
        ASSERT_TRUE(gate.waitForRequest());
        const Json::Value queries[] = {HostProcess::request("kel_get_group", caskel),
                                       HostProcess::request("kel_get_groups"),
                                       HostProcess::request("kel_get_users")};
        std::vector<std::future<Json::Value>> answers;
        for (const Json::Value& query : queries)
            answers.push_back(held.machine.host->send(query));
        // One deadline for all three answers, so a case waits 30 seconds for them at most, not 90.
        const auto deadline = std::chrono::steady_clock::now() + queryBound;
        for (std::size_t query = 0; query < answers.size(); ++query) {
            // Expected rather than asserted, so that after a failure the gate still opens and the
            // held request is collected.
            EXPECT_EQ(answers[query].wait_until(deadline), std::future_status::ready)
                << queries[query]["name"].asString() << " still waits";
        }

        gate.open();
        request.get();
        EXPECT_EQ(held.machine.members(caskel), held.membersAfter);
        EXPECT_EQ(held.machine.call("kel_get_group", caskel)["status"], held.statusAfter);
    }
}

// The push sets off a callback that disposes of the core while the push is still under way. The
// push has to return all the same, and the second disposal finds no core, which proves that the
// first one worked.
TEST_F(Threads, ACallbackMayDisposeOfTheCore)
{
    alice.call("callFromCallbacks", HostProcess::request("kel_core_dispose"));
    alice.push();
    EXPECT_EQ(alice.call("kel_core_dispose"), KEL_CORE_NOT_INITIALISED);
}

TEST_F(Threads, ManyCallAtOnceWhileTheUserAndTheCoreAreReplaced)
{
    // Fetched before the rounds begin, since each later log-in needs it, even after the core has
    // been disposed of.
    const Json::Value masterKey = alice.call("kel_rp_get_masterkey");
    Json::Value hints;
    hints.append(alice.folder.string());
    const Json::Value requests[] = {HostProcess::request("kel_push", alice.folder),
                                    HostProcess::request("kel_pull", alice.folder),
                                    HostProcess::request("kel_add_push_hints", hints),
                                    HostProcess::request("kel_push_hints", alice.folder),
                                    HostProcess::request("kel_get_group", caskel),
                                    HostProcess::request("kel_get_groups"),
                                    HostProcess::request("kel_get_users"),
                                    HostProcess::request("kel_init_groups"),
                                    HostProcess::request("kel_refresh_group", caskel),
                                    HostProcess::request("kel_handle_messages"),
                                    HostProcess::request("kel_rp_set_additionaldata", "key", "value"),
                                    HostProcess::request("kel_rp_delete_additionaldata", "key"),
                                    HostProcess::request("kel_rp_refresh"),
                                    HostProcess::request("kel_lp_set_additionaldata", "key", "value"),
                                    HostProcess::request("kel_lp_save"),
                                    HostProcess::request("kel_get_cloud_info"),
                                    HostProcess::request("kel_get_cloud_perf_stat", 1),
                                    HostProcess::request("kel_get_version_status"),
                                    HostProcess::request("kel_send_error_details", "text"),
                                    HostProcess::request("kel_set_callbacks", true)};

    constexpr int rounds = 9;
    for (int round = 0; round < rounds; ++round) {
        // A new file in each round gives the pushes something to upload.
        alice.write("file " + std::to_string(round), std::string(50'000, 'x'));
        std::vector<std::future<Json::Value>> calls;
        for (const Json::Value& request : requests)
            calls.push_back(alice.host->send(request));

        // Rounds 1, 4 and 7 replace the core and then the user, rounds 2, 5 and 8 only the user,
        // and rounds 0, 3 and 6 neither. A new core has no user, so the log-in below has to
        // follow.
        if (round % 3 == 1) {
            alice.call("kel_core_dispose");
            EXPECT_EQ(alice.init(), KEL_CORE_INITIALISED);
        }
        if (round % 3 != 0) {
            EXPECT_EQ(alice.call("kel_rp_load_with_masterkey", alice.profileDir, masterKey), KEL_USER_OK);
            alice.call("kel_lp_init", alice.profileDir);
            alice.call("kel_init_groups");
        }
        // The answers are ignored, because a call may have met a core or a user that was just
        // being replaced. Collecting them keeps the rounds from overlapping.
        for (std::future<Json::Value>& call : calls)
            call.get();
    }

    // Brings over whatever the interrupted pushes have left behind, before a fresh machine looks
    // at the result.
    alice.pull();
    alice.push();
    ClientMachine laptop(service);
    laptop.logIn(alice.email);
    laptop.mount(caskel);
    laptop.pull();
    // Nine rounds with a file each, and the one from the set-up, make 10 entries. The laptop
    // starts with nothing, so it counts what has really reached the service.
    EXPECT_EQ(laptop.tree().size(), rounds + 1u);
    // Compared inside EXPECT_TRUE, so a failure doesn't print nine files of 50,000 bytes each.
    EXPECT_TRUE(laptop.tree() == alice.tree());
    EXPECT_EQ(alice.timesLogged(HEC_PossibleDeadlockError), 0);
}

} // namespace
} // namespace Halmora::Testing
