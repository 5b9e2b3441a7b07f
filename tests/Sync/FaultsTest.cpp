/*
 * Checks that a failure never turns into a deletion, a planted file or a lost change for the other
 * members. Most tests follow one path: two machines of a world are brought to the same tree, one
 * changes, a fault is injected into the disk, the store, the local log or the mount point, and
 * then both are synced without it and their trees compared. The faults come through a disk
 * subclass, a script that the store runs on each request, a hook before commits and an SQLite
 * extension. Where a fault can strike at several points, a loop strikes one step later in each
 * round, in a fresh world, and ends with the round whose operation finished before its step came.
 */
#include "Sync/Disk/LocalFileSystem.h"
#include "Sync/Engine/SimpleController.h"
#include "SyncTest.h"
#include "Util/ScopeGuard.h"
#include "Util/Threads/PriorityThreadPool.h"

#include <sqlite3.h>

#include <list>

#include <sys/mount.h>

namespace Halmora::Testing {
namespace {

using testing::IsEmpty;

/// A disk on which the paths with "bad" in them can't be examined or moved to the trash.
class FailingDisk final : public Simple::LocalFileSystem {
public:
    using LocalFileSystem::LocalFileSystem;

    // There are two failures here. A folder with "bad" in its path has no listing at all, while an
    // entry named exactly "bad" is still listed by its parent but without a status. So "bad
    // listing" is seen in the root with its status and fails only when it is opened, whereas
    // "d/bad" is already unknown in the listing of "d".
    std::optional<std::vector<Strategy::DirectoryEntry>> getChildren(const std::wstring& path) const override
    {
        auto entries = isBad(path) ? std::nullopt : LocalFileSystem::getChildren(path);
        // The condition tests entries first, so a listing that failed skips the loop and is
        // returned as nullopt.
        for (std::size_t i = 0; entries && i < entries->size(); ++i) {
            if ((*entries)[i].name == L"bad")
                (*entries)[i].status.reset();
        }
        return entries;
    }

    // A refusal returns false and leaves the disk as it was. Only the path asked for is tested, so
    // removing "d" isn't refused here even when "d/bad" is in it.
    bool remove(const std::wstring& path) override { return !isBad(path) && LocalFileSystem::remove(path); }

private:
    // Looks for the letters anywhere in the path, so everything below a bad folder is bad too, as
    // "d/bad/f" is.
    static bool isBad(const std::wstring& path) { return path.find(L"bad") != std::wstring::npos; }
};

template <class Disk>
std::shared_ptr<Strategy::AController> controllerOn(const Machine& machine)
{
    // The new controller works on the machine's own folder, local log and store, and differs in
    // its disk and thread pool. What it records is therefore what the machine's usual controller
    // finds afterwards, which lets a test fail one operation and then sync on.
    return std::make_shared<Simple::SimpleController>(
        machine.world.groupUri, std::make_unique<Disk>(machine.wideFolder()),
        machine.profile->getLocalLog(machine.world.groupUri), std::make_shared<Util::PriorityThreadPool>(),
        machine.store);
}

using Faults = TwoMachines;

TEST_F(Faults, WhatCannotBeExaminedIsNotDeleted)
{
    // One case for each way of not knowing: a file without a status, a folder without a status,
    // and a folder with a status but no listing. All three are in the log as synced, so a push
    // that took "unknown" for "missing" would delete them for everyone.
    startWith({{"bad", "1"}, {"d/bad/f", "2"}, {"bad listing/f", "3"}});
    EXPECT_FALSE(controllerOn<FailingDisk>(a)->push(a.group));
    EXPECT_THAT(a.store->takeCalls(), IsEmpty());
}

TEST_F(Faults, NoPushTakesAnythingOfTheProfileDirectory)
{
    // The folder named "profile" stands in for a profile directory inside the synced one. Its path
    // is handed to the controller as the last argument, with a slash at its end, and "new" shows
    // that the rest of the folder still gets through.
    startWith({{"kept", "1"}});
    a.write({{"profile/profile.local", "keys"}, {"profile/LocalLog/x/file.db", "log"}, {"new", "2"}});
    // Wherever it is reached by a path that the mount couldn't see through.
    const auto controller = std::make_shared<Simple::SimpleController>(
        a.world.groupUri, std::make_unique<Simple::LocalFileSystem>(a.wideFolder()),
        a.profile->getLocalLog(a.world.groupUri), std::make_shared<Util::PriorityThreadPool>(), a.store,
        a.wideFolder() + L"/profile/");

    EXPECT_FALSE(controller->push(a.group));
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"kept", "1"}, {"new", "2"}}));
}

TEST_F(Faults, NothingIsSyncedOfWhatIsBoundIntoTheFolderFromTheProfileDirectory)
{
    startWith({{"kept", "1"}});
    // A bind mount needs a target that exists and is of the same kind as its source, hence an
    // empty folder for LocalLog and an empty file for profile.local.
    a.write({{"LocalLog/", ""}, {"profile.local", ""}});
    // A list builds each guard in place and never moves it. The guards also run when the test is
    // skipped halfway, so a first mount that succeeded is undone if the second is refused.
    std::list<Util::ScopeGuard> unbind;
    for (const char* path : {"LocalLog", "profile.local"}) {
        const fs::path target = a.folder() / path;
        if (::mount((a.profileDir() / path).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "A bind mount takes privileges";
        // The target is captured by copy, as the variable ends with its round of the loop while
        // the guard lives until the test ends. MNT_DETACH takes the mount away even if something
        // still has a file open there.
        unbind.emplace_back([target] { ::umount2(target.c_str(), MNT_DETACH); });
    }

    // Only the paths are compared, since the log files below the profile directory may change
    // their content during a pull. The keys in profile.local must not, so their content is
    // compared separately.
    const auto pathsIn = [](const Tree& tree) {
        std::set<std::string> paths;
        for (const auto& [path, content] : tree)
            paths.insert(path);
        return paths;
    };
    a.push();
    b.pull();
    EXPECT_EQ(pathsIn(b.tree()), std::set<std::string>{"kept"});

    // Nor does a pull write there, whatever another member names so.
    b.write({{"LocalLog/planted", "2"}, {"LocalLog/d/planted", "3"}, {"profile.local", "4"}});
    b.push();
    // Taken after the setup and right before the pull, so that any difference found below is the
    // work of that pull.
    const std::set<std::string> profile = pathsIn(treeOf(a.profileDir()));
    const std::string keys = readFile(a.profileDir() / "profile.local");
    a.pull();
    EXPECT_EQ(pathsIn(treeOf(a.profileDir())), profile);
    EXPECT_EQ(readFile(a.profileDir() / "profile.local"), keys);
}

TEST_F(Faults, NothingIsSyncedOfAProfileFileThatIsBoundIntoTheFolderAndSavedAgain)
{
    startWith({{"kept", "1"}});
    a.write("profile.local", "");
    const fs::path target = a.folder() / "profile.local";
    if (::mount((a.profileDir() / "profile.local").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "A bind mount takes privileges";
    const Util::ScopeGuard unbind([target] { ::umount2(target.c_str(), MNT_DETACH); });
    // Saving renames a new file over the one that the mount keeps showing.
    a.profile->save();
    // The precondition of the test: the mount now shows a file that is no longer the one in the
    // profile directory, so comparing the two by identity can't recognise it any more.
    ASSERT_FALSE(fs::equivalent(target, a.profileDir() / "profile.local"));

    a.push();
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"kept", "1"}}));

    // Nor does a pull try to write there.
    b.write("profile.local", "planted");
    b.push();
    // Has to exist before the pull whose actions it collects. A pull that tried to write over the
    // mounted file and failed would leave the content right, so the actions are searched for a
    // failure as well.
    SyncActions actions;
    a.pull();
    EXPECT_THAT(actions.take(), testing::Not(testing::Contains(testing::HasSubstr("failed"))));
    EXPECT_EQ(readFile(target).find("planted"), std::string::npos);
}

TEST_F(Faults, AFileThatCannotBeTrashedDoesNotComeBackForEveryone)
{
    startWith({{"d/bad", "1"}, {"d/good", "1"}, {"other", "1"}});
    a.remove("d");
    a.write("other", "2");
    a.push();

    EXPECT_TRUE(controllerOn<FailingDisk>(b)->pull(b.group));
    // The deletion goes as far as it can: "d/good" is gone, "d/bad" stays along with the folder
    // that holds it, and the edit of "other" arrives regardless.
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/bad", "1"}, {"other", "2"}}));
    // The leftover "d/bad" must not pass for a new file of b, or the next push would bring it back
    // to a, which deleted it.
    EXPECT_EQ(settledTree(), (Tree{{"other", "2"}}));
}

TEST_F(Faults, AStopInMidPullDoesNotBringDeletedFilesBack)
{
    startWith({{"f", "1"}, {"d/g", "1"}});
    a.remove("f");
    a.remove("d");
    a.push();
    {
        // Stops the profile as soon as the first action reports that it is finished, so the pull
        // is cut off between its actions. The connection ends with this block, and later pulls run
        // without it.
        const boost::signals2::scoped_connection stop =
            syncActionSignal.connect([&](auto&, auto, auto, auto&, auto, auto&, bool finished, bool) {
                if (finished)
                    b.profile->stopAll();
            });
        EXPECT_TRUE(b.pull());
    }
    EXPECT_FALSE(b.pull());
    // The three are "f", "d/" and "d/g", as a tree counts folders too: nothing has been deleted on
    // b yet. These files are what a careless push after the restart would take for new ones.
    EXPECT_EQ(b.tree().size(), 3u);

    b.restart();
    EXPECT_THAT(settledTree(), IsEmpty());
}

/// Every path below the folder, the hidden ones too; nothing when it is missing.
std::set<fs::path> everythingIn(const fs::path& folder)
{
    std::set<fs::path> paths;
    // The iterator throws on a folder that doesn't exist, which is the state of the mount point in
    // the "nothing" case.
    if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            paths.insert(entry.path().lexically_relative(folder));
    }
    return paths;
}

// Each case moves the folder of a away, leaves something else in its place and expects push and
// pull to refuse before they send a request or touch the disk. In the last case the volume itself
// is back, but without the hidden folder that marks it, and it must be refused just the same.
TEST(MountPoint, WithoutItsCaskelsMarkIsAwayWhateverItHolds)
{
    // What the mount point holds while the volume is away, and whether the volume is the Caskel's.
    const std::pair<const char*, std::function<void(const fs::path& mountPoint, const fs::path& volume)>>
        cases[] = {
            {"nothing", [](auto&, auto&) {}},
            {"a bare folder", [](auto& mountPoint, auto&) { fs::create_directory(mountPoint); }},
            {"a stray file", [](auto& mountPoint, auto&) { writeFile(mountPoint / "stray", "s"); }},
            {"another Caskel's volume",
             [](auto& mountPoint, auto&) {
                 writeFile(mountPoint / "theirs", "t");
                 writeFile(mountPoint / ".kelvara/Caskel", "kelvara:///other/group");
             }},
            {"the volume, whose hidden folder the user removed",
             [](auto& mountPoint, auto& volume) {
                 // The mount point is free at this moment because the test has just renamed it to
                 // the volume, so the rename puts the same files back. It also leaves no volume
                 // behind, which is how the end of the loop tells this case from the others.
                 fs::rename(volume, mountPoint);
                 fs::remove_all(mountPoint / ".kelvara");
             }},
        };
    for (const auto& [left, leave] : cases) {
        SCOPED_TRACE(left);
        World world;
        Machine& a = world.addMachine();
        Machine& b = world.addMachine();
        a.write({{"d/f", "1"}, {"g", "2"}});
        world.syncUntilQuiet();
        const Tree synced = a.tree();
        const fs::path volume = a.folder().parent_path() / "volume";
        fs::rename(a.folder(), volume);
        leave(a.folder(), volume);
        // Recorded after the case has set the scene. The comparison below includes hidden paths,
        // so even a newly created hidden folder would fail it.
        const std::set<fs::path> atMountPoint = everythingIn(a.folder());

        a.restart();
        // Drops the requests made so far, so that the check below speaks only of the push and the
        // pull.
        a.store->takeCalls();
        EXPECT_FALSE(a.controller()->rootExists());
        EXPECT_CODE(a.push(), HEC_SyncRootDirectoryDoesntExist);
        EXPECT_CODE(a.pull(), HEC_SyncRootDirectoryDoesntExist);
        EXPECT_THAT(a.store->takeCalls(), IsEmpty());
        EXPECT_EQ(everythingIn(a.folder()), atMountPoint);
        // If a had published its absent files as deletions, b would lose them here.
        b.pull();
        EXPECT_EQ(b.tree(), synced);

        if (fs::exists(volume)) {
            fs::remove_all(a.folder());
            fs::rename(volume, a.folder());
        } else {
            // As a push through the facade would have done.
            a.profile->unmount(a.world.groupUri);
            a.mount();
        }
        world.syncUntilQuiet();
        EXPECT_EQ(a.tree(), synced);
        EXPECT_EQ(b.tree(), synced);
    }
}

TEST_F(Faults, AFolderThatIsBackIsSyncedAgain)
{
    startWith({{"d/f", "1"}});
    const fs::path away = a.folder().parent_path() / "away";
    fs::rename(a.folder(), away);
    fs::create_directory(a.folder());
    a.restart();
    EXPECT_CODE(a.push(), HEC_SyncRootDirectoryDoesntExist);

    // This remove throws on a folder that isn't empty, so it also shows that the refused push left
    // nothing in the bare mount point.
    fs::remove(a.folder());
    fs::rename(away, a.folder());
    // With the hidden folder left, it is the user who has emptied it.
    a.remove("d");
    EXPECT_THAT(settledTree(), IsEmpty());
}

// The volume of b disappears during request number "step" of its pull, counted from 0, and an
// empty folder takes its place. Nothing may be written into that folder, and once the volume is
// back the pull must be completed.
TEST(Volume, ThatGoesAwayAtAnyRequestOfAPullLeavesItsMountPointBare)
{
    for (int step = 0;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        World world;
        Machine& a = world.addMachine();
        Machine& b = world.addMachine();
        a.write({{"edited", "1"}, {"gone", "2"}, {"unlisted/gone", "3"}});
        world.syncUntilQuiet();
        a.write({{"edited", "4"}, {"new/f", "5"}});
        a.remove("gone");
        a.push();
        // This deletion reaches no listing.
        a.remove("unlisted/gone");
        // The push that should announce the deletion fails at an upload, so b has to cope with a
        // file that is still listed but no longer there.
        a.store->failNext(Call::Upload);
        a.push();
        const Tree expected = a.tree();

        const fs::path away = b.folder().parent_path() / "away";
        int requestsLeft = step;
        b.store->script = [&](Call) {
            // The count goes on below zero, so the swap happens once. With step 2 the requests see
            // 2, 1 and 0, the third swaps the folders, and a negative count afterwards says that
            // it happened.
            if (requestsLeft-- == 0) {
                fs::rename(b.folder(), away);
                fs::create_directory(b.folder());
            }
            // No fault is given, so the request itself is answered as usual and only the disk has
            // changed under the pull.
            return std::nullopt;
        };
        b.pull();
        b.store->script = nullptr;
        // The pull made no more requests than "step", so every point has been tried. The check on
        // the step keeps the test from passing on a pull that hardly asks for anything: it must
        // have made at least six.
        if (requestsLeft >= 0) {
            EXPECT_GT(step, 5);
            return;
        }

        // Needed by the next line too, since a folder can be renamed only over an empty one.
        ASSERT_TRUE(fs::is_empty(b.folder()));
        fs::rename(away, b.folder());
        world.syncUntilQuiet();
        EXPECT_EQ(b.tree(), expected);
    }
}

/// Every file below the folder, the hidden ones too, with its content.
Tree wholeTreeOf(const fs::path& folder)
{
    Tree files;
    // Folders get "/" for their content, so an empty file that takes the place of a folder shows
    // up as a difference.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().lexically_relative(folder).string()] =
            entry.is_regular_file() ? readFile(entry) : "/";
    return files;
}

// Here the mount point isn't bare but holds a volume with a valid mark of another group. A push of
// a must not upload its files or take the absence of its own for deletions, and a pull of b must
// not write there.
TEST(Volume, ThatIsSwappedForAnotherCaskelsAtAnyRequestIsNeitherUploadedNorWritten)
{
    for (const bool ofPush : {true, false}) {
        for (int step = 0;; ++step) {
            SCOPED_TRACE((ofPush ? "push, step " : "pull, step ") + std::to_string(step));
            World world;
            Machine& a = world.addMachine();
            Machine& b = world.addMachine();
            a.write({{"edited", "1"}, {"gone", "2"}, {"d/kept", "3"}, {"d/gone", "4"}});
            world.syncUntilQuiet();
            a.write({{"edited", "5"}, {"new/f", "6"}});
            a.remove("gone");
            a.remove("d/gone");
            if (!ofPush)
                a.push();
            const Tree expected = a.tree();

            Machine& swapped = ofPush ? a : b;
            const fs::path away = swapped.folder().parent_path() / "away";
            // Filled at the moment of the swap, so it serves both as the state to compare with and
            // as the sign that this step was reached.
            std::optional<Tree> other;
            int requestsLeft = step;
            swapped.store->script = [&](Call) {
                if (requestsLeft-- == 0) {
                    fs::rename(swapped.folder(), away);
                    writeFile(swapped.folder() / ".kelvara/Caskel", "memory:///other/group");
                    fs::create_directories(swapped.folder() / ".kelvara/Trash");
                    writeFile(swapped.folder() / "edited", "theirs");
                    writeFile(swapped.folder() / "d/theirs", "7");
                    writeFile(swapped.folder() / "theirs/f", "8");
                    other = wholeTreeOf(swapped.folder());
                }
                return std::nullopt;
            };
            // Whether the operation throws, and with which code, is left open. What counts is the
            // state of both folders afterwards.
            codeThrownBy([&] { ofPush ? swapped.push() : swapped.pull(); });
            swapped.store->script = nullptr;
            if (!other) {
                EXPECT_GT(step, 3);
                break;
            }

            EXPECT_EQ(wholeTreeOf(swapped.folder()), *other);
            if (ofPush) {
                b.pullAll();
                // "d/kept" is on the volume of a but not on the other one, so it would be the
                // victim of a push that read the swapped folder as a's.
                EXPECT_TRUE(b.tree().contains("d/kept"));
                // Path and content are compared together because "edited" is on both volumes: b
                // may have it as "1" or "5", but not as "theirs".
                for (const auto& [path, content] : b.tree())
                    EXPECT_FALSE(other->contains(path) && other->at(path) == content) << path;
            }
            fs::rename(swapped.folder(), swapped.disk / "other");
            fs::rename(away, swapped.folder());
            world.syncUntilQuiet();
            EXPECT_EQ(a.tree(), expected);
            EXPECT_EQ(b.tree(), expected);
            // Each deleted file is in the trash of b once, with its last content, whichever
            // request the swap hit.
            EXPECT_EQ(b.trash(), (Tree{{"d/gone", "4"}, {"gone", "2"}}));
        }
    }
}

/// A change of every kind, which is interrupted at each of its steps in turn.
class Interrupted : public testing::TestWithParam<EmptyEtag> {
protected:
    /// Runs the operation with an interruption at the step, and says whether there was such a step.
    using Interruption = std::function<bool(Machine&, int step, const std::function<void()>& operation)>;

    enum class Operation {
        Push,
        /// Of the changed paths, completed by hinted pushes too.
        HintedPush,
        Pull
    };

    // Runs the operation in a new world for each step until the interruption reports that there
    // was no such step. Between the interrupted run and the checks, the work is completed either
    // by an ordinary sync or, with byHints, by hinted pushes alone. A hinted push implies the
    // latter.
    void atEveryStep(Operation operation, const Interruption& interrupt, bool byHints = false)
    {
        const bool ofPush = operation != Operation::Pull;
        byHints = byHints || operation == Operation::HintedPush;
        for (int step = 0;; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            World world(GetParam());
            Machine& a = world.addMachine();
            Machine& b = world.addMachine();
            a.write({{"d/edited", "1"}, {"gone/f", "2"}, {"kind", "3"}});
            a.push();
            b.pull();

            // One edit, one deleted folder and one file that becomes a folder of the same name.
            // The last needs the old "kind" out of the way before "kind/f" can be written on b.
            a.remove("gone");
            a.remove("kind");
            a.write({{"d/edited", "4"}, {"kind/f", "5"}});
            const Tree expected = a.tree();
            if (!ofPush)
                a.push();
            // Only a hinted push is told of its paths here. After an ordinary push that is
            // completed by hints, the hints must come from the push itself.
            for (const char* path : {"d/edited", "gone", "kind"}) {
                if (operation == Operation::HintedPush)
                    a.hint(path);
            }
            const auto run = [&] {
                operation == Operation::Push         ? a.push()
                : operation == Operation::HintedPush ? a.pushHints()
                                                     : b.pull();
            };
            // A push is interrupted on a, a pull on b. The pull's changes were pushed before this,
            // so their requests don't count as steps.
            if (!interrupt(ofPush ? a : b, step, run)) {
                EXPECT_GT(step, 4);
                return;
            }

            if (byHints) {
                a.pushAllHints();
                b.pullAll();
            } else {
                world.syncUntilQuiet();
            }
            EXPECT_EQ(a.tree(), expected);
            EXPECT_EQ(b.tree(), expected);
            // Repeating the work after an interruption must neither lose a trashed file nor put it
            // there twice, and nothing half-done may stay in the hidden folder.
            EXPECT_EQ(b.trash(), (Tree{{"gone/f", "2"}, {"kind", "3"}}));
            for (const Machine* machine : {&a, &b})
                EXPECT_THAT(leftInHiddenFolder(*machine), IsEmpty());
        }
    }

    static Interruption failing(Fault fault)
    {
        return [fault](Machine& machine, int step, const std::function<void()>& operation) {
            // The script counts down this call's own copy of the step, so it has to be cleared
            // before the function returns. Exactly one request gets the fault and the later ones
            // go through.
            machine.store->script = [&](Call) { return step-- == 0 ? std::optional(fault) : std::nullopt; };
            operation();
            machine.store->script = nullptr;
            return step < 0;
        };
    }

    static bool crashing(Machine& machine, int step, const std::function<void()>& operation)
    {
        {
            // The hook ends with its block, before the restart. Otherwise commits made while
            // restarting would count as steps and could crash the machine again.
            const auto watch = beforeEachCommit([&] {
                if (step-- == 0)
                    machine.crash();
            });
            operation();
        }
        machine.restart();
        return step < 0;
    }

    /// The machine dies as the store receives a request: a download has its file by then.
    static bool crashingAtRequest(Machine& machine, int step, const std::function<void()>& operation)
    {
        machine.store->script = [&](Call) {
            if (step-- == 0)
                machine.crash();
            // The request gets no fault of its own; the crash is the only interruption.
            return std::optional<Fault>();
        };
        operation();
        machine.store->script = nullptr;
        machine.restart();
        return step < 0;
    }

    /// Every operation of a local log opens a connection, which an extension can refuse.
    static bool failingLog(Machine&, int step, const std::function<void()>& operation)
    {
        // SQLite takes a plain function pointer, which can't capture anything, so the count has to
        // be static. It is set in a statement of its own because an initialiser would run only on
        // the first call.
        static int connectionsLeft = 0;
        connectionsLeft = step;
        const auto extension =
            reinterpret_cast<void (*)()>(+[](sqlite3*, char**, const sqlite3_api_routines*) {
                // An error code from the extension makes the opening of that connection fail. It
                // applies to every connection opened in the process while it is registered, not
                // just to those of one machine.
                return connectionsLeft-- == 0 ? SQLITE_IOERR : SQLITE_OK;
            });
        sqlite3_auto_extension(extension);
        // A shared_ptr calls its deleter even for a null pointer, which a unique_ptr would not, so
        // the extension is cancelled on each way out, exceptions included.
        const std::shared_ptr<void> cancel(nullptr, [&](void*) { sqlite3_cancel_auto_extension(extension); });
        try {
            operation();
        } catch (const HalmoraError& error) {
            EXPECT_EQ(error.code, HEC_LocalLogDatabaseError);
        }
        return connectionsLeft < 0;
    }
};

// The generator names every value after the first "NoCondition", so a third value would need a
// name of its own: test names must be unique.
INSTANTIATE_TEST_SUITE_P(, Interrupted, testing::Values(EmptyEtag::CreateOnly, EmptyEtag::NoCondition),
                         [](const auto& info) { return info.index == 0 ? "CreateOnly" : "NoCondition"; });

TEST_P(Interrupted, PushIsCompletedByItsHintsAfterAnOverload)
{
    atEveryStep(Operation::Push, failing({HEC_LowLevelOverloadedError}), true);
}

TEST_P(Interrupted, PushIsCompletedByItsHintsAfterALostReply)
{
    atEveryStep(Operation::Push, failing({.stage = Fault::ReplyLost}), true);
}

TEST_P(Interrupted, PullIsCompletedAfterACutTransfer)
{
    atEveryStep(Operation::Pull, failing({.stage = Fault::Cut}));
}

TEST_P(Interrupted, PushIsCompletedAfterACrash)
{
    atEveryStep(Operation::Push, crashing);
}

TEST_P(Interrupted, PullIsCompletedAfterACrash)
{
    atEveryStep(Operation::Pull, crashing);
}

TEST_P(Interrupted, PullIsCompletedAfterACrashAtARequest)
{
    atEveryStep(Operation::Pull, crashingAtRequest);
}

TEST_P(Interrupted, PushIsCompletedAfterADatabaseError)
{
    atEveryStep(Operation::Push, failingLog);
}

TEST_P(Interrupted, HintedPushLeavesWhatItCouldNotDoToTheNext)
{
    // The faults of the store and the refused connection have the same signature, so each goes
    // through all the steps of the same hinted push.
    const std::pair<const char*, Interruption> interruptions[] = {
        {"unknown error", failing({HEC_LowLevelUnknownError})},
        {"cut transfer", failing({HEC_LowLevelUnknownError, Fault::Cut})},
        {"no permission", failing({HEC_CloudNoPermission})},
        {"database error", failingLog}};
    for (const auto& [name, interrupt] : interruptions) {
        SCOPED_TRACE(name);
        atEveryStep(Operation::HintedPush, interrupt);
    }
}

TEST_P(Interrupted, NewChildWhoseUploadFailedKeepsItsNameAfterADatabaseError)
{
    for (int step = 0;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        World world(GetParam());
        Machine& a = world.addMachine();
        Machine& b = world.addMachine();
        a.write("x", "1");
        // The root's listing names x, whose own first upload fails.
        a.store->failNext(Call::Upload, {}, 1);
        a.push();
        // The first push has left x named but not uploaded, and this second one loses the log at
        // the given step. It must open at least three connections for the test to pass.
        if (!failingLog(a, step, [&] { a.push(); })) {
            EXPECT_GT(step, 2);
            return;
        }

        world.syncUntilQuiet();
        // The tree must hold x alone, which rules out a second copy under another name as well as
        // a loss.
        EXPECT_EQ(a.tree(), (Tree{{"x", "1"}}));
        EXPECT_EQ(b.tree(), a.tree());
    }
}

TEST_P(Interrupted, PullIsCompletedAfterADatabaseError)
{
    // The push of a is over before the extension is registered, so the connections refused here
    // are those opened during b's pull.
    atEveryStep(Operation::Pull, failingLog);
}

} // namespace
} // namespace Halmora::Testing
