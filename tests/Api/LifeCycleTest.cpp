/*
 * Takes a host process with the library loaded through its states (before init, initialised,
 * without a user, disposed, closed, exited, killed) and checks what the calls answer in each and
 * what survives on disk. The tables of failing calls are grouped by what a call needs, and
 * expectRefused() sends them and checks answer, log and request count together. Tests that
 * interrupt a transfer hold it at a RequestGate, end the library or the process in some way, and
 * then have a second machine fetch the files to show that none was lost. The last tests set
 * several processes beside one another on the same directories.
 */
#include "Util/ScopeGuard.h"
#include "support/Api/ClientMachine.h"
#include "support/Api/RequestGate.h"

#include <set>

#include <sys/stat.h>

namespace Halmora::Testing {
namespace {

using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

// A request together with the answer that the host must give when the call is refused.
struct FailingCall {
    Json::Value request;
    Json::Value failureValue;
};

// The failure value comes first because the request's arguments are variadic and have to come
// last.
template <class... Arguments>
FailingCall failing(const Json::Value& failureValue, const std::string& name, const Arguments&... arguments)
{
    return {HostProcess::request(name, arguments...), failureValue};
}

// A default Json::Value is null. It serves both as the answer of calls that return nothing and as
// the argument that can't be read.
const Json::Value nothing;
const Json::Value noItems(Json::arrayValue);

/// With `text` for one argument of each.
std::vector<FailingCall> callsThatNeedTheLocalProfile(const Json::Value& text)
{
    // One call here takes a list rather than a string, so it gets an empty list, or null when the
    // others get null too.
    return {failing(nothing, "kel_create_group", text, "kelvara"),
            failing(nothing, "kel_mount_group", text, "/"),
            failing(nothing, "kel_unmount_group", text),
            failing(nothing, "kel_refresh_group", text),
            failing(nothing, "kel_leave_group", text),
            failing(0, "kel_delete_group", text),
            failing(0, "kel_push", text),
            failing(0, "kel_push_hints", text),
            failing(nothing, "kel_pull", text),
            failing(nothing, "kel_add_push_hints", text.isNull() ? text : noItems),
            failing(0, "kel_invite_user", "uri", userPermission("a@example.com", 1), text),
            failing(0, "kel_change_permission", text, userPermission("a@example.com", 1)),
            failing(0, "kel_remove_user", "uri", text),
            failing(0, "kel_accept_share_request", text, ""),
            failing(nothing, "kel_remove_pending_user", "uri", text),
            failing(nothing, "kel_remove_pending_caskel", text)};
}

// These are refused without a user, and also with one if `text` is null, which lets the same table
// serve both kinds of test.
std::vector<FailingCall> callsThatNeedAUser(const Json::Value& text)
{
    return {failing(nothing, "kel_lp_init", text), failing(nothing, "kel_decline_share_request", text),
            failing(KEL_USER_ERROR, "kel_reg_verify_check", text),
            failing(KEL_USER_ERROR, "kel_rp_set_cloud_credentials", "kelvara", 2, text)};
}

std::vector<FailingCall> callsThatNeedTheCore(const Json::Value& text)
{
    return {failing(KEL_USER_ERROR, "kel_rp_load_with_password", "/", "a@example.com", text),
            failing(KEL_USER_ERROR, "kel_rp_load_with_masterkey", "/", text),
            failing(KEL_USER_ERROR, "kel_reg_register_user", "/", text, "p", "A", "B", ""),
            failing(KEL_USER_ERROR, "kel_reg_verify_code", text),
            failing(KEL_USER_ERROR, "kel_reg_delete_user", text)};
}

class LifeCycle : public testing::Test {
protected:
    /// Each gives its failure value without a request. Once there is a log, the first refusal of a call
    /// leaves a record of 66, and those that follow it within the minute leave none.
    void expectRefused(const std::vector<FailingCall>& calls)
    {
        // Taken before the first call and compared after the last, so a request sent by any of
        // them fails the check.
        const std::size_t requests = service.requestCount();
        for (const auto& [request, failureValue] : calls) {
            const std::string name = request["name"].asString();
            SCOPED_TRACE(name);
            const int records = machine.timesLogged(HEC_NotPermittedOperation);
            EXPECT_EQ(machine.host->send(request).get(), failureValue);
            if (fs::exists(machine.disk / "Logs")) {
                // emplace() reports true for a pair that is new, so the first refused kel_push of
                // a process must add one record and its second none. The pid is part of the key
                // because a restarted host starts without remembered refusals.
                const bool first = loggedRefusals.emplace(machine.host->pid(), name).second;
                EXPECT_EQ(machine.timesLogged(HEC_NotPermittedOperation), records + (first ? 1 : 0));
            }
        }
        EXPECT_EQ(service.requestCount(), requests);
    }

    /// Returns once the workers are in the middle of their uploads.
    std::future<Json::Value> startPush(const RequestGate& gate)
    {
        // Each file is filled with its own letter, so the three differ in content, and 100,000
        // bytes give the push something to upload.
        for (const char* name : {"a", "b", "c"})
            machine.write(name, std::string(100'000, *name));
        std::future<Json::Value> push = machine.begin("kel_push", machine.folder);
        // Without this wait the caller could dispose, exit or close before the push had sent an
        // upload, and the test would pass without a transfer to interrupt.
        EXPECT_TRUE(gate.waitForRequest());
        return push;
    }

    void signUpWithCaskel()
    {
        machine.signUp("alice@example.com");
        caskel = machine.createCaskel("Plans");
        machine.push();
    }

    // The caller must have written the files "a", "b" and "c" and have the user logged in. The
    // pull and push finish what was interrupted; then a machine that shares nothing with this one
    // but the service has to end up with the same tree. The count of 3 keeps two equally empty
    // trees from passing.
    void expectAnotherMachineGetsTheFiles()
    {
        machine.pull();
        machine.push();
        ClientMachine other(service);
        other.logIn(machine.email);
        other.mount(caskel);
        other.pull();
        EXPECT_EQ(other.tree(), machine.tree());
        EXPECT_EQ(other.tree().size(), 3u);
    }

    // Declared before the machine that is built on it, so it is destroyed after it.
    Loopback::LoopbackService service;
    ClientMachine machine{service};
    std::string caskel;
    /// By process.
    std::set<std::pair<pid_t, std::string>> loggedRefusals;
};

TEST_F(LifeCycle, CallsThatComeTooEarlyFailAndChangeNothing)
{
    // Also run on its own once a user has registered, as that alone gives no local profile.
    const auto expectNoLocalProfile = [&] {
        expectRefused(callsThatNeedTheLocalProfile("x"));
        expectRefused({failing(noItems, "kel_get_groups"), failing(0, "kel_handle_messages"),
                       failing(nothing, "kel_init_groups"), failing(nothing, "kel_rp_refresh"),
                       failing(nothing, "kel_lp_save"), failing("", "kel_lp_get_additionaldata", "key")});
        // This call answers with an object even when it fails, so it can't go into the table; the
        // empty uri marks the failure.
        EXPECT_EQ(machine.call("kel_get_group", "kelvara:///a/b")["uri"], "");
    };
    const auto expectNoUser = [&] {
        expectNoLocalProfile();
        expectRefused(callsThatNeedAUser("x"));
        expectRefused({failing("", "kel_rp_get_useremail"), failing("", "kel_rp_get_masterkey"),
                       failing(nothing, "kel_rp_save"), failing(noItems, "kel_get_users"),
                       failing(noItems, "kel_get_share_requests"),
                       failing(KEL_USER_ERROR, "kel_reg_verify_resend")});
        EXPECT_EQ(machine.call("kel_get_cloud_info"), noItems);
    };

    // The same refusals are expected before and after init, since init brings no user. The calls
    // that need just the core are tried before it alone.
    expectNoUser();
    expectRefused(callsThatNeedTheCore("x"));
    expectRefused({failing(KEL_VERSION_UNKNOWN, "kel_get_version_status"),
                   failing("", "kel_get_version_uniqueid"),
                   failing(KEL_PREGEN_FAILED, "kel_rp_pregen_usersignkey", 1),
                   failing(nothing, "kel_send_error_details", "x"),
                   failing(KEL_CORE_NOT_INITIALISED, "kel_core_dispose")});

    ASSERT_EQ(machine.init(), KEL_CORE_INITIALISED);
    EXPECT_EQ(machine.init(), KEL_CORE_ALREADY_INITIALISED);
    expectNoUser();

    // Registering is enough to make a user, so from here the narrower list is the one that must
    // still be refused.
    machine.call("kel_reg_register_user", machine.profileDir, "a@example.com", "p", "A", "B", "");
    expectNoLocalProfile();
}

TEST_F(LifeCycle, ArgumentsThatCantBeReadGiveTheFailureValue)
{
    EXPECT_EQ(machine.call("kel_core_init", nothing, 0, "", "", "", "", ""), KEL_CORE_INIT_FAILED);
    // The core appends the names of its files to the profile directory.
    const fs::path withoutSeparator = machine.disk / "Profile";
    EXPECT_EQ(machine.call("kel_core_init", withoutSeparator, 0, "", "", "", "", ""), KEL_CORE_INIT_FAILED);
    signUpWithCaskel();
    EXPECT_EQ(
        machine.call("kel_rp_load_with_password", withoutSeparator, machine.email, ClientMachine::password),
        KEL_USER_ERROR);
    // The call returns nothing either way, so the check is that the user is still there
    // afterwards.
    machine.call("kel_lp_init", withoutSeparator);
    EXPECT_EQ(machine.call("kel_rp_get_useremail"), machine.email);
    // "Profile" with a file name such as "profile.roaming" appended would give
    // "Profileprofile.roaming" beside the directory, which is what this prefix looks for.
    for (const fs::directory_entry& entry : fs::directory_iterator(machine.disk.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Profilep")) << entry.path();

    // A user and a local profile exist by now, so a refusal can come from nothing but the null
    // argument.
    expectRefused(callsThatNeedTheLocalProfile(nothing));
    expectRefused(callsThatNeedAUser(nothing));
    expectRefused(callsThatNeedTheCore(nothing));
    expectRefused(
        {failing("", "kel_test", nothing), failing(nothing, "kel_rp_set_additionaldata", "k", nothing)});
    EXPECT_EQ(machine.call("kel_get_group", nothing)["status"], KEL_GROUP_UNKNOWN);

    // A lone surrogate has no stored form, so a profile that took it could never be saved again.
    machine.call("kel_rp_set_additionaldata", "\xED\xA0\x80", "value");
    // The bytes ED A0 80 above would encode U+D800. Reading this ordinary key back after a restart
    // shows that the save between them went through.
    machine.call("kel_rp_set_additionaldata", "key", "value");
    machine.call("kel_rp_save");
    machine.restart();
    EXPECT_EQ(machine.call("kel_rp_get_additionaldata", "key"), "value");
}

TEST_F(LifeCycle, AFailedInitLastsUntilTheLibraryIsLoadedAgain)
{
    // A plain file where the folder belongs keeps the logs from being created.
    writeFile(machine.disk / "Logs", "a file in the way");
    EXPECT_EQ(machine.init(), KEL_CORE_INIT_FAILED);
    EXPECT_TRUE(machine.waitForError("kel_core_init failed"));
    EXPECT_THAT(
        service.requests().at(0).body,
        testing::ContainsRegex("^\"Uncaught unknown exception in facade: .+ File: .+ Line: [0-9]+\""));

    // Clearing the obstacle isn't enough: the state stays at "initialising", and both init and
    // dispose answer with it instead of trying again.
    fs::remove(machine.disk / "Logs");
    EXPECT_EQ(machine.init(), KEL_CORE_INITIALISING);
    EXPECT_EQ(machine.call("kel_core_dispose"), KEL_CORE_INITIALISING);
    expectRefused(callsThatNeedTheCore("x"));

    machine.call("dlclose");
    machine.call("dlopen");
    // This failure comes from the certificate text rather than the disk, and it too takes a reload
    // before the next init can succeed.
    EXPECT_EQ(machine.call("kel_core_init", machine.profileDir, 0, "", "", "no PEM", "", ""),
              KEL_CORE_INIT_FAILED);

    machine.call("dlclose");
    machine.call("dlopen");
    EXPECT_EQ(machine.init(), KEL_CORE_INITIALISED);
}

TEST_F(LifeCycle, ALogsFolderThatIsALinkFailsTheInitAndSaysWhereTheHostCanReadIt)
{
    const TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), machine.disk / "Logs");
    EXPECT_EQ(machine.init(), KEL_CORE_INIT_FAILED);
    EXPECT_TRUE(machine.waitForError("kel_core_init failed, since it can't keep its logs in a folder of this "
                                     "user's own: filesystem error: Not a directory of its own"));
    // The message names the link in the profile's disk, not the folder it points to.
    EXPECT_TRUE(machine.waitForError("/Logs]\n"));
    EXPECT_EQ(machine.call("kel_core_dispose"), KEL_CORE_INITIALISING);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(LifeCycle, AFailureIsLoggedAndReportedOnce)
{
    signUpWithCaskel();
    // The report itself is turned down with a 400. The count of 1 below shows that this neither
    // repeats the report nor causes another.
    service.fail("senderror", Loopback::Fault::status(400));

    EXPECT_EQ(machine.call("kel_rp_set_additionaldata", "key", "uploaded"), nothing);
    // After the refresh the value can't be replaced, so the second set fails and "uploaded" stays.
    machine.call("kel_rp_refresh");
    machine.call("kel_rp_set_additionaldata", "key", "changed");

    EXPECT_EQ(machine.call("kel_rp_get_additionaldata", "key"), "uploaded");
    EXPECT_EQ(machine.timesLogged(HEC_MergeableMapImmutableObjectCannotBeReset), 1);
    EXPECT_EQ(service.requestCount("senderror"), 1u);
    EXPECT_THAT(service.requests().back().body,
                HasSubstr("@@{HEC_MergeableMapImmutableObjectCannotBeReset@@#"));

    // Deleting the key and refreshing lifts the restriction, and the same set then succeeds.
    machine.call("kel_rp_delete_additionaldata", "key");
    machine.call("kel_rp_refresh");
    machine.call("kel_rp_set_additionaldata", "key", "changed");
    EXPECT_EQ(machine.call("kel_rp_get_additionaldata", "key"), "changed");
}

TEST_F(LifeCycle, DisposalEndsAPushAndANewInitStartsAfresh)
{
    signUpWithCaskel();
    {
        const RequestGate gate(service, "uploadfile");
        std::future<Json::Value> push = startPush(gate);
        EXPECT_EQ(machine.call("kel_core_dispose"), KEL_CORE_DISPOSED);
        // The gate hasn't been opened, so the push can return here only because the disposal ended
        // it.
        push.get();

        EXPECT_EQ(machine.call("kel_get_group", caskel)["localState"], KEL_LOCAL_STOPPED);
        EXPECT_EQ(machine.call("kel_core_dispose"), KEL_CORE_NOT_INITIALISED);
        // Init has to work while the service still holds the uploads of the disposed core.
        EXPECT_EQ(machine.init(), KEL_CORE_INITIALISED);
    }
    // The user of the disposed core isn't carried over; the new one needs its own login.
    EXPECT_EQ(machine.call("kel_rp_get_useremail"), "");
    machine.logIn(machine.email);
    expectAnotherMachineGetsTheFiles();
}

TEST_F(LifeCycle, AfterDisposalNothingStartsButDataCanBeSaved)
{
    signUpWithCaskel();
    // Nothing saves this value before the disposal. The explicit kel_lp_save after it is what the
    // last check relies on.
    machine.call("kel_lp_set_additionaldata", "key", "value");
    machine.call("kel_core_dispose");

    expectRefused(callsThatNeedTheLocalProfile("x"));
    expectRefused(callsThatNeedAUser("x"));
    expectRefused(callsThatNeedTheCore("x"));
    EXPECT_EQ(machine.call("kel_get_version_status"), KEL_VERSION_ACCEPTED);
    EXPECT_EQ(machine.call("kel_get_cloud_info")[0]["userName"], machine.email);
    machine.call("kel_lp_save");

    machine.logIn(machine.email);
    EXPECT_EQ(machine.call("kel_lp_get_additionaldata", "key"), "value");
}

TEST_F(LifeCycle, TheProcessMayExitInMidTransfer)
{
    signUpWithCaskel();
    {
        const RequestGate gate(service, "uploadfile");
        const std::future<Json::Value> push = startPush(gate);
        // The host ends before it can answer, which the caller sees as HostEnded.
        EXPECT_THROW(machine.call("exit"), HostEnded);
        // Logs/tmp holds the logs of running processes, so an orderly exit in mid-upload must
        // still leave it empty.
        EXPECT_TRUE(fs::is_empty(machine.disk / "Logs/tmp"));
    }
    machine.restart();
    {
        // This transfer runs on a thread of the host's, which can't be interrupted.
        const RequestGate gate(service, "getmessages");
        const std::future<Json::Value> call = machine.begin("kel_handle_messages");
        ASSERT_TRUE(gate.waitForRequest());
        EXPECT_THROW(machine.call("exit"), HostEnded);
    }
    machine.restart();
    expectAnotherMachineGetsTheFiles();
}

TEST_F(LifeCycle, TheLibraryMayBeClosedInMidTransfer)
{
    signUpWithCaskel();
    RequestGate gate(service, "uploadfile");
    std::future<Json::Value> push = startPush(gate);

    // dlclose has to come back while the upload is still held, so the gate is opened after it and
    // not before. The push then returns its value to a host whose library has been closed.
    machine.call("dlclose");
    gate.open();
    EXPECT_EQ(push.get(), KEL_PUSH_NOTHING_PENDING);

    machine.call("dlopen");
    expectAnotherMachineGetsTheFiles();
}

/// The logs below `disk`.
std::string errorLogsIn(const TempDir& disk)
{
    // Goes through subfolders too, because the log of a running process lies in Logs/tmp.
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(disk / "Logs")) {
        if (entry.path().filename().string().starts_with("errorLog_"))
            text += readFile(entry.path());
    }
    return text;
}

TEST_F(LifeCycle, AProfileDirectoryServesOneProcessAtATimeAndIsFreeOnceItsHolderIsKilled)
{
    machine.signUp("alice@example.com");
    // Kept to show later that a process without the directory can't change the file, even by
    // kel_rp_save.
    const std::string profile = readFile(machine.profileDir + "profile.roaming");
    const TempDir otherDisk;
    HostProcess second(Core::Quick);
    const auto call = [&](const auto&... request) {
        return second.send(HostProcess::request(request...)).get();
    };
    const auto init = [&](const std::string& profileDir) {
        return call("kel_core_init", profileDir, 0, service.host(), service.host(), service.rootCaPem(),
                    service.userCaPem(), service.serverCaPem());
    };
    const auto logIn = [&] {
        return call("kel_rp_load_with_password", machine.profileDir, machine.email, ClientMachine::password);
    };
    const std::string refusal = "Another process uses the profile directory";

    EXPECT_EQ(init(machine.profileDir), KEL_CORE_INIT_FAILED);
    EXPECT_THAT(machine.errorLog(), HasSubstr(refusal));
    // Unlike the failures that last until a reload, a refusal over a directory in use leaves the
    // process free to init with another one.
    EXPECT_EQ(init((otherDisk / "Profile/").string()), KEL_CORE_INITIALISED);
    EXPECT_EQ(logIn(), KEL_USER_ERROR);
    EXPECT_THAT(errorLogsIn(otherDisk), HasSubstr(refusal));
    call("kel_rp_save");
    EXPECT_EQ(readFile(machine.profileDir + "profile.roaming"), profile);
    EXPECT_EQ(machine.call("kel_rp_get_useremail"), machine.email);

    // Killing gives the holder no chance to release anything itself, yet the very same login must
    // now succeed.
    machine.kill();
    EXPECT_EQ(logIn(), KEL_USER_OK);
    call("kel_lp_init", machine.profileDir);
    EXPECT_EQ(call("kel_rp_get_useremail"), machine.email);
}

TEST_F(LifeCycle, WhatTheProfileDirectoryHoldsIsTheUsersAloneWhateverTheUmask)
{
    // With a umask of 0 no permission bits are masked, so the modes found are those the library
    // asked for. It is set before carol is made because a new process inherits it; the guard puts
    // it back however the test ends.
    const mode_t usual = ::umask(0);
    const Util::ScopeGuard restore([&] { ::umask(usual); });
    ClientMachine carol(service);
    carol.signUp("carol@example.com");
    carol.createCaskel("Carol's");
    carol.write("file", "content");
    carol.push();

    const fs::path profile = carol.profileDir;
    EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);
    int databases = 0;
    for (const auto& entry : fs::recursive_directory_iterator(profile)) {
        const bool isDirectory = entry.is_directory();
        databases += entry.path().extension() == ".db" ? 1 : 0;
        // Directories must be 0700 and files 0600. symlink_status() judges the entry itself, not
        // what a link points to.
        EXPECT_EQ(entry.symlink_status().permissions(),
                  isDirectory ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    // Shows that the loop did meet the databases, which would otherwise pass unseen if they lay
    // elsewhere.
    EXPECT_EQ(databases, 5);

    // Through a link, another user could have the files land where he points.
    fs::create_directories(carol.disk / "Elsewhere");
    fs::create_directory_symlink(carol.disk / "Elsewhere", carol.disk / "Link");
    HostProcess other(Core::Quick);
    EXPECT_EQ(other
                  .send(HostProcess::request("kel_core_init", (carol.disk / "Link/").string(), 0,
                                             service.host(), service.host(), service.rootCaPem(),
                                             service.userCaPem(), service.serverCaPem()))
                  .get(),
              KEL_CORE_INIT_FAILED);
    // The refusal must come before anything is written through the link.
    EXPECT_FALSE(fs::exists(carol.disk / "Elsewhere/profile.global"));
}

/// The files that the running processes write, by name.
std::map<std::string, std::string> runningLogsIn(const TempDir& disk)
{
    // Keyed by name, so that a log can be found again in a later snapshot.
    std::map<std::string, std::string> logs;
    for (const auto& entry : fs::directory_iterator(disk / "Logs" / "tmp"))
        logs[entry.path().filename().string()] = readFile(entry.path());
    return logs;
}

TEST_F(LifeCycle, OtherProcessesLeaveTheRunningLogsBesideThemAsTheyAre)
{
    machine.signUp("alice@example.com");
    // Puts a refusal into the holder's log before the others start. The process beside it makes
    // the same failing call later and must record it in a log of its own.
    machine.call("kel_lp_init", "no separator");
    const std::map<std::string, std::string> before = runningLogsIn(machine.disk);
    ASSERT_EQ(before.size(), 1u);
    const std::string holdersLog = before.begin()->first;

    // One is refused the profile directory, and the other has its own beside it.
    HostProcess refused(Core::Quick);
    HostProcess beside(Core::Quick);
    const auto init = [&](HostProcess& process, const std::string& profileDir) {
        return process
            .send(HostProcess::request("kel_core_init", profileDir, 0, service.host(), service.host(),
                                       service.rootCaPem(), service.userCaPem(), service.serverCaPem()))
            .get();
    };
    EXPECT_EQ(init(refused, machine.profileDir), KEL_CORE_INIT_FAILED);
    EXPECT_EQ(init(beside, machine.disk / "Beside/"), KEL_CORE_INITIALISED);
    beside.send(HostProcess::request("kel_lp_init", "no separator")).get();
    // Gives the holder something new to log after the others have started, to show that it still
    // writes to the same file.
    machine.call("kel_unmount_group", "kelvara:///nowhere/0");

    const std::string refusal = "Another process uses the profile directory";
    const std::string refusalCode = "(code " + std::to_string(HEC_NotPermittedOperation) + ",";
    std::map<std::string, std::string> after = runningLogsIn(machine.disk);
    // Takes the holder's log out of the map, so that what remains belongs to the two other
    // processes.
    const auto holders = after.extract(holdersLog);
    ASSERT_FALSE(holders.empty());
    // The earlier text must still be the beginning, so the file may have grown but not been cut or
    // rewritten.
    EXPECT_TRUE(holders.mapped().starts_with(before.begin()->second));
    EXPECT_THAT(holders.mapped(), HasSubstr("(code " + std::to_string(HEC_LPCaskelAlreadyUnmounted) + ","));
    EXPECT_THAT(holders.mapped(), Not(HasSubstr(refusal)));
    ASSERT_EQ(after.size(), 2u);
    for (const auto& [name, log] : after)
        EXPECT_THAT(log, HasSubstr(refusalCode)) << name;
    // Which of the two names sorts first isn't known, so both logs are searched as one text for
    // the refusal that just one process met.
    EXPECT_THAT(after.begin()->second + after.rbegin()->second, HasSubstr(refusal));
}

TEST_F(LifeCycle, AKilledPushIsCompletedAfterARestart)
{
    signUpWithCaskel();
    for (const char* name : {"a", "b", "c"})
        machine.write(name, name);
    // `fatal` is fixed when the handler is set: after 40 requests it is 42, so the push gets past
    // its first request and dies at a later one. The number matches once, which lets the restarted
    // host work under the same handler.
    service.onRequest([&, fatal = service.requestCount() + 2](const Loopback::Request& request) {
        if (request.number == fatal)
            machine.kill();
    });
    EXPECT_THROW(machine.push(), HostEnded);

    machine.restart();
    expectAnotherMachineGetsTheFiles();
}

} // namespace
} // namespace Halmora::Testing
