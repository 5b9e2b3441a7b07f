#pragma once

#include "HighLevel/GroupInfo.h"
#include "Sync/AController.h"
#include "Sync/SimpleLocalProfile.h"
#include "support/ICA/TestUsers.h"
#include "support/Sync/TestStore.h"
#include "support/Util/TestSupport.h"

#include <deque>

namespace Halmora::Testing {

/// The content of every file by its path, and "dir/" with no content for every directory. Links and the like
/// have the content "<other>"; the hidden folder is left out.
using Tree = std::map<std::string, std::string>;

Tree treeOf(const std::filesystem::path& root);

enum class Jobs {
    /// One after the other on the waiting thread, so that a test can count requests and repeat itself.
    InOrder,
    OnThreads
};

class World;

/// A computer on which a user has mounted the world's Caskel: a real folder, local profile and local log.
class Machine : Util::NotCopyable {
public:
    Machine(World& world, const TestUser& user);

    // What the user does. Paths are relative to the folder.

    /// The file gets a time of its own that is long past, as if much time went by between any two steps.
    void write(const std::string& path, std::string_view content);
    void write(const Tree& files);
    void remove(const std::string& path);
    void rename(const std::string& from, const std::string& to);

    // What the host program does.

    bool push();
    bool pull();
    void hint(const std::string& path);
    bool pushHints();
    /// Pulls until no further pull is due.
    void pullAll();
    /// Pushes the hints until no further push is due.
    void pushAllHints();
    void mount();
    /// Loses what was only in memory. After `crash`, comes back with the disk as it was then.
    void restart();
    /// For a script of the store or `beforeEachCommit`, with `Jobs::InOrder`: the machine dies here. Nothing
    /// that it does before its restart reaches the store or outlasts that.
    void crash();
    bool hasCrashed() const { return crashed; }

    std::filesystem::path folder() const { return disk / "live/folder"; }
    std::filesystem::path profileDir() const { return disk / "live/profile"; }
    std::wstring wideFolder() const;
    Tree tree() const { return treeOf(folder()); }
    /// Only the files.
    Tree trash() const;
    std::shared_ptr<Strategy::AController> controller() const;
    /// From here on, and after each restart and mount, the machine's folder is reached through the disk that
    /// `makeDisk` gives for its root, as on a volume of another kind.
    void
    reachFolderThrough(std::function<std::unique_ptr<Strategy::IFileSystem>(std::wstring root)> makeDisk);

    /// The directory as this machine has last synced it: "" is the root, "a/b" one below.
    std::unique_ptr<HighLevel::DirectoryKeyLockBox> syncedDirectory(const std::string& path = "") const;

    World& world;
    const TestUser& user;
    const TempDir disk;
    const std::shared_ptr<TestStore> store;
    std::unique_ptr<Simple::SimpleLocalProfile> profile;
    std::shared_ptr<HighLevel::GroupInfo> group;

private:
    friend World;

    void start();
    void loadGroup();
    void buildOwnController();

    bool crashed = false;
    std::shared_ptr<Util::IThreadPool> pool;
    std::function<std::unique_ptr<Strategy::IFileSystem>(std::wstring root)> makeDisk;
    /// Over `makeDisk`'s disk, in place of the profile's.
    std::shared_ptr<Strategy::AController> ownController;
};

/// One Caskel in one cloud, and the machines that have mounted it.
class World : Util::NotCopyable {
public:
    explicit World(EmptyEtag emptyEtag = EmptyEtag::CreateOnly, Jobs jobs = Jobs::InOrder);

    /// Another machine of the owner's. The first one creates the Caskel.
    Machine& addMachine();
    /// The machine of another user, whom the first machine adds to the Caskel.
    Machine& addMember(const std::wstring& email, FilePermissionType permission);

    /// Pushes and pulls on every machine until a whole round has changed nothing. Throws when that never
    /// comes.
    void syncUntilQuiet();

    const EmptyEtag emptyEtag;
    const Jobs jobs;
    const std::shared_ptr<LowLevel::MemoryBlob> blob = std::make_shared<LowLevel::MemoryBlob>();
    Uri groupUri;
    std::deque<Machine> machines;

private:
    friend Machine;

    void createCaskel(Machine& owner);

    std::int64_t lastFileTime = 1'000'000'000;
};

/// A pool that runs the jobs on the thread that waits for them, one after the other: files first, each kind
/// in the order in which it was posted.
std::shared_ptr<Util::IThreadPool> makeInOrderPool();

/// While the result lives, the action runs before any local log commits a change.
[[nodiscard]] std::shared_ptr<void> beforeEachCommit(std::function<void()> action);

} // namespace Halmora::Testing
