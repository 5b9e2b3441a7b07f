/*
 * Plays several computers that sync one group through a shared in-memory blob, all within one
 * process. The world has its first machine create the group and lets later ones load it. A machine
 * must be started, given its group and mounted, in that order, before its pushes, pulls and hints
 * make sense. These go to the machine's own controller if it has one, else to the profile's. A
 * crash only copies the disk and cuts the store off; the next restart puts the copy in place.
 */
#include "support/Sync/Machines.h"

#include "HighLevel/AAM_RSA.h"
#include "HighLevel/ILocalLog.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"
#include "Util/Threads/PriorityThreadPool.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace Halmora::Testing {
namespace {

namespace fs = std::filesystem;
using HighLevel::GroupInfo;
using StringHelper::toWide;

constexpr int maxRounds = 20;
const SettableCanSyncProvider always;

// Job groups are ignored: a wait drains both queues, whatever group it names. There is no lock, so
// posting and waiting belong on one thread.
class InOrderPool final : public Util::IThreadPool {
public:
    void post(std::unique_ptr<Util::IWorker> job, unsigned priority) override
    {
        // Only priorities 0 and 1 exist; any other makes `at` throw.
        queues.at(priority).push_back(std::move(job));
    }

    void waitJobGroup(int) override
    {
        while (!queues[0].empty() || !queues[1].empty()) {
            // Chosen anew for each job: if a job from queue 1 posts one to queue 0, that one runs
            // before the rest of queue 1.
            auto& queue = queues[queues[0].empty() ? 1 : 0];
            // Off the queue before it runs, so a job that waits in turn drains only what is left
            // and doesn't meet itself.
            const std::unique_ptr<Util::IWorker> job = std::move(queue.front());
            queue.pop_front();
            try {
                job->run();
            } catch (const std::exception&) {
                // A failed job doesn't keep the others from running, and the waiting caller isn't
                // told.
                HALMORA_LOG(Critical, HALMORA_CURRENT_ERROR());
            }
        }
    }

    int createJobGroup() override { return 0; }
    bool joinAndExit() override { return false; }
    // Jobs that nobody has waited for are dropped with the pool, without having run.
    void stopAndWait() override {}

private:
    std::array<std::deque<std::unique_ptr<Util::IWorker>>, 2> queues;
};

void copyWithTimes(const fs::path& from, const fs::path& to)
{
    fs::create_directory(to);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / entry.path().lexically_relative(from);
        if (entry.is_directory()) {
            fs::create_directory(target);
        } else {
            fs::copy_file(entry.path(), target);
            // `copy_file` gives the copy a new time, so the old one is put back: after a crash and
            // restart, files look as old as they were.
            fs::last_write_time(target, entry.last_write_time());
        }
    }
}

// Stops at the first false. If the 20th call still returns true, this throws without trying a
// 21st.
void repeatWhile(const std::function<bool()>& isDueAgain)
{
    for (int round = 0; round < maxRounds; ++round) {
        if (!isDueAgain())
            return;
    }
    throw std::runtime_error("The syncing never comes to an end");
}

// One action for the whole process: a second `beforeEachCommit` replaces it for the connections of
// the first as well.
std::function<void()> commitAction;

// SQLite calls this entry point for each connection that it opens while the extension is
// registered.
int watchCommits(sqlite3* connection, char**, const sqlite3_api_routines*)
{
    const auto hook = [](void*) {
        commitAction();
        // Zero lets the commit go ahead; any other value would turn it into a rollback.
        return 0;
    };
    sqlite3_commit_hook(connection, hook, nullptr);
    return SQLITE_OK;
}

} // namespace

// A file "x" in directory "a" with the text "hi" gives two entries: "a/" with no content and "a/x"
// with "hi".
Tree treeOf(const fs::path& root)
{
    Tree tree;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
         ++entry) {
        const std::string path = entry->path().lexically_relative(root).string();
        // The status of the link itself, so a link to a file counts as "<other>" and isn't read
        // through.
        const fs::file_type type = entry->symlink_status().type();
        // The path is relative to the root, so only a hidden folder directly below the root is
        // left out, not "a/.kelvara".
        if (path == ".kelvara")
            entry.disable_recursion_pending();
        else if (type == fs::file_type::directory)
            tree[path + '/'];
        else
            tree[path] = type == fs::file_type::regular ? readFile(entry->path()) : "<other>";
    }
    return tree;
}

std::shared_ptr<void> beforeEachCommit(std::function<void()> action)
{
    const auto extension = reinterpret_cast<void (*)()>(watchCommits);
    // Set before the extension is registered, so that no hook can meet an empty action.
    // Connections that are already open don't get the hook.
    commitAction = std::move(action);
    sqlite3_auto_extension(extension);
    // A shared pointer runs its deleter even for null, so the registration ends when the last copy
    // of the result goes.
    return {nullptr, [extension](void*) { sqlite3_cancel_auto_extension(extension); }};
}

// The store is made here and not in `start`, so its scripts, plans and noted calls outlast a
// restart.
Machine::Machine(World& world, const TestUser& user)
    : world(world), user(user), store(std::make_shared<TestStore>(world.blob, user.email, world.emptyEtag))
{
    start();
}

std::shared_ptr<Util::IThreadPool> makeInOrderPool()
{
    return std::make_shared<InOrderPool>();
}

void Machine::start()
{
    pool = makeInOrderPool();
    if (world.jobs == Jobs::OnThreads)
        pool = std::make_shared<Util::PriorityThreadPool>();
    // Key and salt are the same at each start, since a restart opens the profile folder that an
    // earlier start has left behind.
    profile = std::make_unique<Simple::SimpleLocalProfile>(
        toWide(profileDir().string() + '/'), toBytes(std::string(32, 'k')), toBytes("salt"), pool, store);
    buildOwnController();
}

void Machine::reachFolderThrough(
    std::function<std::unique_ptr<Strategy::IFileSystem>(std::wstring root)> makeDisk)
{
    this->makeDisk = std::move(makeDisk);
    // An empty `makeDisk` leads back to the profile's controller.
    buildOwnController();
}

/// Beside the profile's, on the same log: the profile's stays idle.
void Machine::buildOwnController()
{
    // Dropped first, because one from before a restart still holds the earlier pool and log. If
    // the condition below fails, none is left and the profile's is used.
    ownController.reset();
    if (makeDisk && profile->getController(world.groupUri)) {
        ownController = std::make_shared<Simple::SimpleController>(
            world.groupUri, makeDisk(wideFolder()), profile->getLocalLog(world.groupUri), pool, store);
    }
}

// Restores the group from the local log if memento, children and content are all there. If one is
// missing, as on a new machine, the group is made from its URI and downloaded.
void Machine::loadGroup()
{
    const auto log = profile->getLocalLog(world.groupUri);
    const std::shared_ptr<const ICA::IPrivAgreeKey> key =
        ICA::AgreementCredentials(user.agreement).privateKey;
    const auto memento = log->loadSerializable(world.groupUri);
    auto children = log->loadDirectory(world.groupUri);
    auto content = log->loadGroup(world.groupUri);
    if (memento && children && content) {
        group = std::make_shared<GroupInfo>(user.agreement.certificate, *memento, std::move(*children),
                                            std::move(content), key, log, store);
        return;
    }

    group = std::make_shared<GroupInfo>(user.agreement.certificate, world.groupUri, key, log, store);
    // The script is set aside so that it neither sees nor fails the requests of this download.
    // Faults planned with `failNext` still apply, and the calls are noted.
    const TestStore::Script script = std::exchange(store->script, nullptr);
    group->downloadLocked(always);
    store->script = script;
}

void Machine::mount()
{
    profile->mountGroup(world.groupUri, wideFolder());
    // The own controller is built only where the profile has one for the group, so this has to
    // follow the mounting.
    buildOwnController();
}

void Machine::restart()
{
    // The group holds the profile's log, so it goes first, and both go before the disk below them
    // is exchanged.
    group.reset();
    profile.reset();
    if (std::exchange(crashed, false)) {
        // What was written after the crash is thrown away here. It must be gone before the rename,
        // which fails onto a directory that has content.
        fs::remove_all(disk / "live");
        fs::rename(disk / "image", disk / "live");
        // Online again before `loadGroup`, which may have to download.
        store->offline = false;
    }
    start();
    loadGroup();
}

void Machine::crash()
{
    // Only the first crash counts. A script may well ask for it again at a later call of the same
    // run, and the image must stay as it is.
    if (std::exchange(crashed, true))
        return;
    // The running code can't be stopped here, so it goes on in the live folder, which the restart
    // discards.
    copyWithTimes(disk / "live", disk / "image");
    store->offline = true;
}

void Machine::write(const std::string& path, std::string_view content)
{
    writeFile(folder() / path, content);
    // The counter belongs to the world, so no two writes share a time, even on different machines:
    // the first gets 1,000,000,001 seconds after the epoch, the next 1,000,000,002.
    const std::chrono::sys_seconds time{std::chrono::seconds(++world.lastFileTime)};
    fs::last_write_time(folder() / path, std::chrono::file_clock::from_sys(time));
}

// Takes a tree as `treeOf` gives it. A file's directory needn't be listed, because writing the
// file creates it.
void Machine::write(const Tree& files)
{
    for (const auto& [path, content] : files) {
        if (path.ends_with('/'))
            fs::create_directories(folder() / path);
        else
            write(path, content);
    }
}

// Takes a whole directory as well as a file; a path that doesn't exist is no error.
void Machine::remove(const std::string& path)
{
    fs::remove_all(folder() / path);
}

// Unlike a write, this leaves the file's modification time as it was.
void Machine::rename(const std::string& from, const std::string& to)
{
    fs::rename(folder() / from, folder() / to);
}

bool Machine::push()
{
    return controller()->push(group);
}

bool Machine::pull()
{
    return controller()->pull(group);
}

void Machine::hint(const std::string& path)
{
    const std::wstring fullPath = toWide((folder() / path).string());
    // The own controller gets the path relative to the folder, the profile the absolute one.
    // `pushHints` chooses the same way, so a hint reaches its push if no own controller comes or
    // goes in between.
    if (ownController)
        ownController->pushHintSignal(StringHelper::relativePath(wideFolder(), fullPath));
    else
        profile->addPushHintsForPaths({fullPath});
}

bool Machine::pushHints()
{
    return ownController ? ownController->pushPendingHints(group)
                         : profile->pushHintsForPath(group, wideFolder());
}

void Machine::pullAll()
{
    repeatWhile([&] { return pull(); });
}

void Machine::pushAllHints()
{
    repeatWhile([&] { return pushHints(); });
}

std::wstring Machine::wideFolder() const
{
    return toWide(folder().string());
}

Tree Machine::trash() const
{
    // The trash is the root here, so `treeOf` doesn't leave it out as part of the hidden folder.
    // The folder has to exist, or the iteration throws.
    Tree files = treeOf(folder() / ".kelvara/Trash");
    std::erase_if(files, [](const auto& entry) { return entry.first.ends_with('/'); });
    return files;
}

std::shared_ptr<Strategy::AController> Machine::controller() const
{
    if (ownController)
        return ownController;
    return profile->getController(world.groupUri);
}

std::unique_ptr<HighLevel::DirectoryKeyLockBox> Machine::syncedDirectory(const std::string& path) const
{
    auto directory = group->openRootDirectoryLocked();
    // "a/b" opens "a" in the root and then "b" in that; an empty path has no parts and leaves the
    // root.
    for (const fs::path& name : fs::path(path))
        directory = directory->openChildDirectory(toWide(name.string()));
    return directory;
}

World::World(EmptyEtag emptyEtag, Jobs jobs) : emptyEtag(emptyEtag), jobs(jobs) {}

Machine& World::addMachine()
{
    // A deque doesn't move its elements when it grows at the end, so the references handed out
    // earlier stay valid.
    Machine& machine = machines.emplace_back(*this, testUser(L"alice@example.com"));
    if (machines.size() == 1)
        createCaskel(machine);
    else
        machine.loadGroup();
    machine.mount();
    // Forgets the requests of the set-up, so that a test counts only its own.
    machine.store->takeCalls();
    return machine;
}

Machine& World::addMember(const std::wstring& email, FilePermissionType permission)
{
    // The owner's machine has to exist already. It admits the member before the new machine is
    // made, because that one loads the group at once.
    Machine& owner = machines.front();
    const TestUser& member = testUser(email);
    EXPECT_EQ(owner.group->addGroupMember(member.agreement.certificate, {{owner.store->getRootUri(), email}},
                                          permission, always),
              HEC_NoError);

    Machine& machine = machines.emplace_back(*this, member);
    machine.loadGroup();
    machine.mount();
    return machine;
}

void World::createCaskel(Machine& owner)
{
    HalmoraErrorCode error = HEC_NoError;
    const Uri cloud = owner.store->getRootUri();
    groupUri = *owner.store->newChildUri(*owner.store->createShareContainer(cloud, error), error);

    GroupStats stats;
    stats.groupName = L"Holiday";
    stats.groupUri = groupUri;
    // A copy, as the private key is moved out of it below, while the user's own is needed again
    // whenever `loadGroup` runs.
    ICA::AgreementCredentials credentials = owner.user.agreement;
    owner.group = std::make_shared<GroupInfo>(credentials.certificate, groupUri, stats,
                                              std::make_unique<HighLevel::AAM_RSA>(credentials.certificate),
                                              ICA::CloudAccounts{{cloud, owner.user.email}},
                                              std::move(credentials.privateKey),
                                              owner.profile->getLocalLog(groupUri), owner.store);
    // Uploaded right away, since the next machine finds the group by its URI and downloads it.
    EXPECT_EQ(owner.group->uploadNewGroupInfo_L(always), HEC_NoError);
}

void World::syncUntilQuiet()
{
    repeatWhile([&] {
        bool busy = false;
        for (Machine& machine : machines) {
            machine.store->takeCalls();
            // `|=` evaluates both sides, so a busy push doesn't keep the pull from running; `||`
            // would.
            busy |= machine.push();
            busy |= machine.pull();
            // A quiet machine asks for changes once and does nothing else. An upload, a download
            // or a second question means another round.
            busy |= machine.store->takeCalls() != std::vector{Call::Changes};
        }
        return busy;
    });
}

} // namespace Halmora::Testing
