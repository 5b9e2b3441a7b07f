/*
 * Runs the local file system on a real temporary directory and checks the outcome through
 * std::filesystem and POSIX calls instead of through the class itself. Paths go in as wide strings
 * relative to the root, and the tests cover what is read, written, moved, refused and kept in the
 * trash. Two helpers fork a child process, one to be killed in the middle of a write and one to
 * run without root's rights. Tests that need a second volume or a mount skip themselves where the
 * machine offers none.
 */
#include "Sync/Disk/LocalFileSystem.h"

#include "Sync/Disk/Places.h"
#include "Util/ScopeGuard.h"
#include "support/Util/TestSupport.h"

#include <csignal>

#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Halmora::Testing {
namespace {

namespace fs = std::filesystem;
using Strategy::EntryKind;

class Disk : public testing::Test {
protected:
    // The members are initialised before this body runs, so the disk is constructed on a path that
    // doesn't exist yet. The directory has to be made here because the disk never creates its own
    // root.
    Disk() { fs::create_directory(root); }

    TempDir directory;
    const fs::path root = directory / "root";
    Simple::LocalFileSystem disk{directory.wide() + L"root"};
};

TEST_F(Disk, StreamsAndHashesContent)
{
    const SecByteBlock content = randomBytes(200'000);
    // The parent "a" doesn't exist yet, so the sink has to create it. The name reaches the volume
    // as UTF-8, and the path means the same with or without the leading slash.
    disk.buildSink(L"/a/\u00E9")->PutMessageEnd(content, content.size());
    EXPECT_EQ(toBytes(readFile(root / "a/\xC3\xA9")), content);

    const auto source = disk.buildSource(L"a/\u00E9");
    // A partial read must stop at exactly 70,000 bytes, and PumpAll then brings the other 130,000.
    EXPECT_EQ(source->Pump(70'000), 70'000u);
    source->PumpAll();
    EXPECT_TRUE(source->SourceExhausted());
    EXPECT_EQ(takeAll(*source), content);
    // An independent tool supplies the expected value. Its first 128 characters are the 64 bytes
    // of the hash in hex, and the file name follows them.
    EXPECT_EQ(toBytes(disk.computeFileHash(L"a/\u00E9")),
              fromHex(runCommand("cat " + root.string() + "/a/* | sha512sum").substr(0, 128)));

    // This is 4,294,967,301 bytes; a size held in 32 bits would come out as 5.
    fs::resize_file(root / "a/\xC3\xA9", (4ull << 30) + 5);
    EXPECT_EQ(disk.getFileSize(L"a/\u00E9"), (4ull << 30) + 5);
    EXPECT_EQ(disk.getFileSize(L"missing"), disk.unknownSize);
}

TEST_F(Disk, NeverCreatesItsRootOrItsHiddenFolder)
{
    writeFile(root / "stray", "");
    Simple::LocalFileSystem again(disk.getRootPath());
    EXPECT_EQ(again.buildSink(L".kelvara/temp"), nullptr);
    EXPECT_FALSE(again.createDirectories(L".kelvara/Trash/"));
    EXPECT_FALSE(fs::exists(root / ".kelvara"));
    // fs::remove takes only an empty directory, so the stray file has to go before the root can.
    fs::remove(root / "stray");

    fs::remove(root);
    EXPECT_FALSE(disk.createDirectories(L"a/"));
    EXPECT_EQ(disk.buildSink(L"a/b"), nullptr);
    EXPECT_FALSE(disk.exists(L""));
}

TEST_F(Disk, NoPathLeadsOutOfTheRoot)
{
    writeFile(directory / "outside/secret", "secret");
    fs::create_directory_symlink(directory / "outside", root / "link");
    fs::create_symlink(directory / "outside/secret", root / "filelink");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(disk.getStatus(L"link/secret").kind, EntryKind::Other);
    EXPECT_FALSE(disk.getChildren(L"link"));
    // Opening a FIFO for reading normally waits for a writer, so a source that simply opened the
    // path would hang the test.
    for (const wchar_t* path : {L"../outside/secret", L"link/secret", L"filelink", L"fifo"})
        EXPECT_EQ(disk.buildSource(path), nullptr) << path;
    for (const wchar_t* path : {L"../outside/secret", L"a\\b", L"filelink", L"fifo"})
        EXPECT_EQ(disk.buildSink(path), nullptr) << path;
    EXPECT_FALSE(disk.permamentlyRemove(L"link/secret"));
    EXPECT_FALSE(disk.permamentlyRemove(L"/"));

    // A link in the place of a parent directory is renamed out of the way, and a real directory
    // takes its name. The write therefore lands inside the root, which is why this path isn't in
    // the list of refused sinks above.
    EXPECT_NE(disk.buildSink(L"link/secret"), nullptr);
    EXPECT_TRUE(fs::is_symlink(root / "link - 1"));
    // Removes the link itself; the file behind it must still be readable afterwards.
    EXPECT_TRUE(disk.permamentlyRemove(L"link - 1"));
    EXPECT_EQ(readFile(directory / "outside/secret"), "secret");
}

TEST_F(Disk, MissingNeverStandsForUnknown)
{
    writeFile(root / "file", "");
    // Nothing can exist below a plain file, so Missing is a certain answer here. A name of 300
    // characters is longer than the volume can look up, so that question has no answer and throws.
    EXPECT_EQ(disk.getStatus(L"file/below").kind, EntryKind::Missing);
    EXPECT_CODE(disk.getStatus(std::wstring(300, L'x')), HEC_LFSFileAccessError);

    fs::rename(root, directory / "away");
    // With the root gone, Missing would look as if the user had deleted every file.
    EXPECT_CODE(disk.getStatus(L"file"), HEC_LFSFileAccessError);
    EXPECT_FALSE(disk.remove(L"file"));
}

TEST_F(Disk, TellsWhatStandsOnTheWayUpToTheFirstThatIsNoDirectory)
{
    writeFile(root / "a/b/file", "");
    fs::create_directory_symlink(directory / "", root / "a/link");
    // Reduces the statuses to their kinds, one for each path component from the top down.
    const auto kindsOnTheWay = [&](const std::wstring& path) {
        std::vector<EntryKind> kinds;
        for (const Strategy::EntryStatus& status : disk.getStatusesOnTheWay(path))
            kinds.push_back(status.kind);
        return kinds;
    };
    using enum EntryKind;
    EXPECT_EQ(kindsOnTheWay(L"a/b/file"), (std::vector{Directory, Directory, File}));
    EXPECT_EQ(kindsOnTheWay(L"/a/b/"), (std::vector{Directory, Directory}));
    // The walk includes the file that stops it but nothing after it: four components give three
    // kinds.
    EXPECT_EQ(kindsOnTheWay(L"a/b/file/below"), (std::vector{Directory, Directory, File}));
    EXPECT_EQ(kindsOnTheWay(L"a/missing/below"), (std::vector{Directory, Missing}));
    // The target does exist through the link, yet the walk ends at the link and doesn't follow it.
    EXPECT_EQ(kindsOnTheWay(L"a/link/root/a"), (std::vector{Directory, Other}));

    const std::vector<Strategy::EntryStatus> statuses = disk.getStatusesOnTheWay(L"a/b/file");
    EXPECT_EQ(statuses[0], disk.getStatus(L"a"));
    EXPECT_EQ(statuses[1], disk.getStatus(L"a/b"));

    fs::rename(root, directory / "away");
    EXPECT_CODE(disk.getStatusesOnTheWay(L"a/b"), HEC_LFSFileAccessError);
}

TEST_F(Disk, AnUnusableNameFailsAlone)
{
    const LogCapture log;
    // The second name isn't valid UTF-8, and the third holds a character that paths here refuse.
    // Neither may spoil the listing of the good one.
    for (const char* name : {"good", "latin\xE9", "back\\slash"})
        writeFile(root / name, "123");
    const auto children = disk.getChildren(L"/").value();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, L"good");
    EXPECT_EQ(children[0].status, disk.getStatus(L"good"));
    EXPECT_TRUE(log.contains("back\\slash"));
}

TEST_F(Disk, ReplacesOnlyWhatTheCallerSawAndKeepsItsMode)
{
    writeFile(root / "new", "new");
    writeFile(root / "old", "old");
    const auto seen = disk.getStatus(L"old");
    // The size grows from 3 to 6 bytes, so the status differs from the one seen even if both
    // writes get the same timestamp.
    writeFile(root / "old", "edited");
    fs::permissions(root / "old", fs::perms::owner_all);

    // A move never overwrites. A replace does so only while the target still has the status that
    // the caller passes in.
    EXPECT_FALSE(disk.move(L"new", L"old"));
    EXPECT_FALSE(disk.replace(L"new", L"old", seen));
    EXPECT_EQ(readFile(root / "old"), "edited");
    EXPECT_NE(fs::status(root / "new").permissions(), fs::perms::owner_all);

    EXPECT_TRUE(disk.replace(L"new", L"old", disk.getStatus(L"old")));
    EXPECT_EQ(readFile(root / "old"), "new");
    // The content comes from the new file, the mode from the file it replaced.
    EXPECT_EQ(fs::status(root / "old").permissions(), fs::perms::owner_all);
}

TEST_F(Disk, AMoveBetweenVolumesKeepsContentTimeAndMode)
{
    // A rename can't cross volumes, so the move has to copy. The other volume is picked to differ
    // from the one that holds the temporary directory.
    std::string other = root.string().starts_with("/dev/shm") ? "/tmp" : "/dev/shm";
    other += "/kelvara-XXXXXX";
    // mkdtemp writes the final name into the string it is given, so `other` is the real path from
    // here on.
    if (!mkdtemp(other.data()))
        GTEST_SKIP() << "no second volume";
    const Util::ScopeGuard removeOther([&] { fs::remove_all(other); });
    const auto here = Simple::findPlace(disk.getRootPath(), {"file"});
    const auto there = Simple::findPlace(StringHelper::toWide(other), {"file"});
    const std::string content(200'000, 'x');
    writeFile(root / "file", content);
    fs::permissions(root / "file", fs::perms::owner_all);
    // Set after the content is written, since writing would renew the time.
    disk.setLastWriteTime(L"file", 1000);

    writeFile(other + "/file", "taken");
    // A taken target makes the move throw, and the file there stays as it was.
    EXPECT_CODE(Simple::moveEntry(here, there), HEC_LFSFileAccessError);
    EXPECT_EQ(readFile(other + "/file"), "taken");

    fs::remove(other + "/file");
    Simple::moveEntry(here, there);
    // Compared outside the macro so that a failure doesn't print 200,000 characters.
    EXPECT_TRUE(readFile(other + "/file") == content);
    EXPECT_EQ(there.status().lastWriteTime, 1000);
    EXPECT_EQ(fs::status(other + "/file").permissions(), fs::perms::owner_all);
    // The copy must leave no temporary name beside the finished file.
    EXPECT_THAT(there.directory.names(), testing::ElementsAre("file"));
    EXPECT_TRUE(fs::is_empty(root));
}

/// Runs the step in a child process that is killed once it has written `bytes` to any file.
void killedAfterWriting(std::size_t bytes, const std::function<void()>& step)
{
    const pid_t child = fork();
    if (child == 0) {
        // The limit applies to the size a file may reach, not to a total over several files. A
        // write that crosses it is first cut short at the limit, and the next one raises SIGXFSZ.
        const rlimit size{bytes, bytes};
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_FSIZE, &size);
        setrlimit(RLIMIT_CORE, &noCore);
        // An ignored signal would turn the kill into a mere write error, so the default action is
        // restored.
        signal(SIGXFSZ, SIG_DFL);
        step();
        // Reached only if the step ends unharmed, which the parent then reports. Returning instead
        // would run the rest of the test, with its guards and cleanup, a second time in the child.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
}

/// The checks' result, from a child process that runs as a user who isn't root: as root it drops to nobody.
int asAUserWithoutRights(const std::function<int()>& checks)
{
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The order matters: once the user ID is given up, the process may no longer change its
        // groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(255);
        _exit(checks());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that was killed gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// What the sync tests' disk refuses, the real one refuses alike.
TEST_F(Disk, RefusesWhatTheUserHasNoRightsTo)
{
    writeFile(root / "locked", "secret");
    writeFile(root / "closed/f", "x");
    writeFile(root / "readonly/f", "x");
    fs::permissions(root / "locked", fs::perms::none);
    fs::permissions(root / "closed", fs::perms::none);
    // When the tests run as root, the child is neither owner nor group, so others need the read
    // and execute bits too.
    fs::permissions(root / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    // Runs before the fixture deletes its directory, which an ordinary user couldn't do while
    // "closed" has no permissions.
    const Util::ScopeGuard restore([&] {
        for (const char* path : {"locked", "closed", "readonly"})
            fs::permissions(root / path, fs::perms::owner_all);
    });

    const auto refuses = [](const std::function<void()>& look) {
        try {
            look();
            return false;
        } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>&) {
            return true;
        }
    };
    // A failed EXPECT in the child would be lost with its memory, so the checks come back as a
    // number.
    EXPECT_EQ(asAUserWithoutRights([&] {
                  // Built in the child so that it opens the root with the reduced rights.
                  Simple::LocalFileSystem own(disk.getRootPath());
                  int failures = 0;
                  // Failed checks add their bits: if 1 and 2 fail, `failures` is 6.
                  const auto expect = [&](bool holds, int bit) { failures |= holds ? 0 : 1 << bit; };
                  expect(geteuid() != 0, 8);
                  expect(own.getStatus(L"locked").kind == EntryKind::File, 0);
                  expect(refuses([&] { own.computeFileHash(L"locked"); }), 1);
                  expect(!own.buildSource(L"locked"), 2);
                  // Looking at an entry takes rights on its parent only, so the closed directory
                  // still shows its kind while its content is refused.
                  expect(own.getStatus(L"closed").kind == EntryKind::Directory, 3);
                  expect(!own.getChildren(L"closed"), 4);
                  expect(refuses([&] { own.getStatus(L"closed/f"); }), 5);
                  expect(!own.buildSink(L"readonly/g"), 6);
                  expect(!own.move(L"readonly/f", L"readonly/g"), 7);
                  return failures;
              }),
              0);
}

TEST_F(Disk, AfterAKilledMoveBetweenVolumesOnlyACopyOfADownloadGoes)
{
    fs::create_directories(root / ".kelvara/Trash");
    fs::create_directories(root / "d");
    fs::create_directory(directory / "volume");
    // A rename doesn't cross a mount point even on the same file system, so moves into and out of
    // "d" have to copy.
    if (::mount((directory / "volume").c_str(), (root / "d").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "A bind mount takes privileges";
    // The mount must be gone before the temporary directory is deleted. MNT_DETACH takes it away
    // even if something still uses it.
    const Util::ScopeGuard unbind([&] { ::umount2((root / "d").c_str(), MNT_DETACH); });
    const std::string content(1 << 20, 'x');
    writeFile(root / ".kelvara/download", content);
    writeFile(root / "d/user's", content);

    // Each move has 1,048,576 bytes to copy and dies at 65,536, before it can finish the copy or
    // remove its source.
    const std::size_t cut = 1 << 16;
    killedAfterWriting(cut, [&] { disk.replace(L".kelvara/download", L"d/placed", {}); });
    killedAfterWriting(cut, [&] { disk.remove(L"d/user's"); });
    const auto copiesIn = [](const fs::path& folder) {
        std::vector<std::string> copies;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".~"))
                copies.push_back(entry.path().filename());
        }
        return copies;
    };
    ASSERT_EQ(copiesIn(root / "d").size(), 1u);
    const std::vector<std::string> inTrash = copiesIn(root / ".kelvara/Trash/d");
    ASSERT_EQ(inTrash.size(), 1u);

    // The half copy of the download can go because the download itself is still in the hidden
    // folder. The one in the trash stays, cut as it is.
    disk.removeLeftCopies();
    EXPECT_THAT(copiesIn(root / "d"), testing::IsEmpty());
    EXPECT_EQ(readFile(root / "d/user's"), content);
    // The user's file may have gone meanwhile.
    EXPECT_EQ(copiesIn(root / ".kelvara/Trash/d"), inTrash);
    EXPECT_EQ(fs::file_size(root / ".kelvara/Trash/d" / inTrash.front()), cut);
    std::set<std::string> hidden;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / ".kelvara"))
        hidden.insert(entry.path().filename());
    // Nothing else may be left in the hidden folder, and the download must have outlived the
    // killed move.
    EXPECT_EQ(hidden, (std::set<std::string>{"Trash", "download"}));
}

TEST_F(Disk, TheTrashKeepsEveryVersionAndOnlyEmptyDirectoriesGo)
{
    // Only mounting makes the hidden folder.
    writeFile(root / "stray", "");
    EXPECT_FALSE(disk.remove(L"stray"));
    EXPECT_FALSE(fs::exists(root / ".kelvara"));
    fs::create_directory(root / ".kelvara");
    // On the second pass the trash already holds "a.txt". The newest version takes the plain name
    // and the older one moves to "a - 1.txt".
    for (const char* version : {"first", "second"}) {
        writeFile(root / "docs/a.txt", version);
        // Refused while the directory still has a file in it; the same call succeeds below once it
        // is empty.
        EXPECT_FALSE(disk.remove(L"/docs/"));
        EXPECT_TRUE(disk.remove(L"/docs/a.txt"));
    }
    EXPECT_EQ(readFile(root / ".kelvara/Trash/docs/a.txt"), "second");
    EXPECT_EQ(readFile(root / ".kelvara/Trash/docs/a - 1.txt"), "first");
    EXPECT_TRUE(disk.remove(L"/docs/"));
    EXPECT_FALSE(fs::exists(root / "docs"));
}

TEST_F(Disk, ConflictNamesAreFreeAndFitTheVolume)
{
    writeFile(root / "docs/report - 1.txt", "");
    // The number goes before the last extension and rises until the name is free, so "report" gets
    // 2 because 1 is taken. The long name has 250 + 4 bytes, and " - 1" would make it 258. Two
    // letters are dropped, which gives 246 + 4 + 4 = 254; dropping one would leave 256, over the
    // limit of 255.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"docs/report.txt", L"docs/report - 2.txt"},
        {L"/docs/archive.tar.gz", L"/docs/archive.tar - 1.gz"},
        {L"docs/.profile", L"docs/ - 1.profile"},
        {L"docs/", L"/docs - 1"},
        {std::wstring(125, L'\u00E9') + L".txt", L'/' + std::wstring(123, L'\u00E9') + L" - 1.txt"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(disk.makeConflictName(path), expected);
}

} // namespace
} // namespace Halmora::Testing
