/*
 * Checks the lock that keeps a profile folder to one process, and the helpers that make folders
 * and files private to the user. A process shares the lock it already holds, so only another
 * process can tell whether the lock is free. The tests therefore fork children that try to take it
 * and answer by exit status or through a pipe.
 */
#include "Util/Serialization/OwnDirectory.h"

#include "Util/ScopeGuard.h"
#include "support/Util/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Halmora::Testing {
namespace {

namespace fs = std::filesystem;
using Util::DirectoryLock;

/// The exit status of a child process that runs `step`, or -1 when it didn't exit.
int inChild(const std::function<bool()>& step)
{
    // The child leaves by _exit, which skips the exit handlers and buffered output it inherited
    // and keeps it from running on into the tests.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(step() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool takes(const std::wstring& directory)
{
    // The lock is let go again as soon as the expression ends. In inChild a lock that was taken
    // gives status 0, a refusal 1.
    return DirectoryLock::hold(directory) != nullptr;
}

TEST(DirectoryLock, BelongsToTheProcessThatTookItAndNotToItsChildren)
{
    const TempDir home;
    const std::wstring directory = home.wide();
    std::shared_ptr<DirectoryLock> lock = DirectoryLock::hold(directory);
    ASSERT_NE(lock, nullptr);

    // A child that lives on after the holder has let go.
    int fromChild[2];
    int toChild[2];
    ASSERT_EQ(::pipe(fromChild), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const char held = takes(directory) ? 'y' : 'n';
        char end = 0;
        const bool talked = ::write(fromChild[1], &held, 1) == 1 && ::read(toChild[0], &end, 1) == 1;
        ::_exit(talked ? 0 : 1);
    }
    // Lets the child's read return and reaps it, also when an assertion leaves the test early.
    const Util::ScopeGuard endChild([&] {
        static_cast<void>(::write(toChild[1], "x", 1));
        ::waitpid(child, nullptr, 0);
    });
    char heldByChild = 0;
    ASSERT_EQ(::read(fromChild[0], &heldByChild, 1), 1);
    EXPECT_EQ(heldByChild, 'n');

    // The first child is still alive with copies of the parent's open files. A lock that belonged
    // to the open file, as one from flock does, would live on through them.
    lock.reset();
    EXPECT_EQ(inChild([&] { return takes(directory); }), 0);
    lock = DirectoryLock::hold(directory);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(inChild([&] { return takes(directory); }), 1);
}

TEST(DirectoryLock, IsSharedByTheHoldersOfOneFileHoweverTheyReachIt)
{
    const TempDir home;
    fs::create_directories(home / "first");
    fs::create_directories(home / "second");
    const std::wstring first = home.wide() + L"first/";
    const std::wstring second = home.wide() + L"second/";
    const auto lock = DirectoryLock::hold(first);
    ASSERT_NE(lock, nullptr);
    // Makes one file with two names. POSIX record locks go as soon as the process closes any
    // descriptor of the file, so holders have to be matched by the file, not by its path.
    fs::create_hard_link(home / "first/profile.lock", home / "second/profile.lock");

    // Letting go of the second name must not end the lock that the first still holds.
    auto other = DirectoryLock::hold(second);
    EXPECT_NE(other, nullptr);
    other.reset();
    EXPECT_NE(DirectoryLock::hold(home.wide() + L"first//"), nullptr);
    EXPECT_EQ(inChild([&] { return takes(first); }), 1);

    // Another user's file would be his to lock.
    if (::geteuid() != 0)
        return; // Only root can give a file away.
    fs::create_directories(home / "third");
    writeFile(home / "third/profile.lock", "");
    ASSERT_EQ(::chown((home / "third/profile.lock").c_str(), 65534, 65534), 0);
    EXPECT_THROW(DirectoryLock::hold(home.wide() + L"third/"), fs::filesystem_error);
}

TEST(OwnDirectory, MakesWhatTheProfileKeepsTheUsersAloneWhateverTheUmask)
{
    const TempDir home;
    // With no umask to narrow them, the modes have to come from the calls themselves.
    const mode_t usual = ::umask(0);
    const Util::ScopeGuard restore([&] { ::umask(usual); });
    const auto modeOf = [](const fs::path& path) { return fs::symlink_status(path).permissions(); };

    Util::makeOwnDirectory(home / "profile/");
    Util::makeOwnFile(home / "profile/new.db");
    writeFile(home / "profile/old.db", "");
    fs::permissions(home / "profile/old.db", fs::perms::all);
    Util::makeOwnFile(home / "profile/old.db");
    EXPECT_EQ(modeOf(home / "profile"), fs::perms::owner_all);
    EXPECT_EQ(modeOf(home / "profile/new.db"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(home / "profile/old.db"), fs::perms::owner_read | fs::perms::owner_write);

    // Through a link, what was checked needn't be what is written.
    fs::create_directory_symlink(home / "profile", home / "link");
    fs::create_symlink(home / "profile/old.db", home / "profile/link.db");
    // The slash at the end makes the system follow the link, so a check of the path as given would
    // see the folder behind it.
    EXPECT_THROW(Util::makeOwnDirectory(home / "link/"), fs::filesystem_error);
    EXPECT_THROW(Util::makeOwnFile(home / "profile/link.db"), fs::filesystem_error);
}

} // namespace
} // namespace Halmora::Testing
