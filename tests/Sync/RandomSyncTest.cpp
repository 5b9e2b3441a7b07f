#include "CaseFoldingDisk.h"
#include "SyncTest.h"

#include <cstdlib>
#include <future>
#include <random>
#include <regex>

// Three machines edit and sync at random while requests fail and machines crash. Then the faults stop, they
// sync until they are quiet, and every content that no user has knowingly replaced or deleted must be in
// their tree: a trash doesn't count. To run other seeds than the first few:
//
//     KELVARA_SEEDS=1-2000 SyncTests --gtest_filter='*RandomSync*'

namespace Halmora::Testing {
namespace {

using StringHelper::toWide;

constexpr int machineCount = 3;
constexpr int stepCount = 80;

class Story {
public:
    /// Every fourth story runs on the pool's threads. The others repeat exactly, and have more happen in
    /// mid-sync.
    /// Where the volume of one machine ignores case, the names differ in case too.
    explicit Story(unsigned seed, bool isOneCaseBlind = false)
        : random(seed),
          faultPercent(seed % 5 * 6),
          world(seed % 2 == 0 ? EmptyEtag::CreateOnly : EmptyEtag::NoCondition,
                seed / 2 % 4 == 0 ? Jobs::OnThreads : Jobs::InOrder)
    {
        for (int i = 0; i < machineCount; ++i)
            world.addMachine();
        if (isOneCaseBlind) {
            Machine& machine = world.machines.back();
            caseBlind = &machine;
            machine.reachFolderThrough(
                [](std::wstring root) { return std::make_unique<CaseFoldingDisk>(root); });
        }
    }

    void play()
    {
        for (Machine& machine : world.machines)
            machine.store->script = [this, &machine](Call call) { return duringRequest(machine, call); };
        for (int step = 0; step < stepCount; ++step)
            takeStep(anyMachine());

        for (Machine& machine : world.machines)
            machine.store->script = nullptr;
        world.syncUntilQuiet();
    }

    void check() const
    {
        const Tree tree = world.machines.front().tree();
        for (const Machine& machine : world.machines) {
            if (&machine == caseBlind)
                expectHeldByNames(machine.tree(), tree);
            else
                EXPECT_EQ(machine.tree(), tree) << "on " << nameOf(machine);
            // What a crash has left there goes at the restart.
            EXPECT_THAT(leftInHiddenFolder(machine), testing::IsEmpty()) << "on " << nameOf(machine);
        }
        std::set<std::string> lost = saved;
        for (const auto& [path, content] : tree)
            lost.erase(content);
        EXPECT_THAT(lost, testing::IsEmpty());
        if (caseBlind)
            expectNoSpellingTwice(tree);
    }

    std::string steps;

private:
    /// Each path of the volume that ignores case holds what a name of another case holds elsewhere.
    void expectHeldByNames(const Tree& blindTree, const Tree& tree) const
    {
        std::map<std::wstring, std::set<std::string>> byFoldedPath;
        for (const auto& [path, content] : tree)
            byFoldedPath[fold(toWide(path), Folding::Latin1)].insert(content);
        for (const auto& [path, content] : blindTree) {
            const auto held = byFoldedPath.find(fold(toWide(path), Folding::Latin1));
            EXPECT_TRUE(held != byFoldedPath.end() && held->second.contains(content))
                << path << " on " << nameOf(*caseBlind);
        }
    }

    /// A content that the volume which ignores case took from one name comes back under no other spelling of
    /// it. Conflict copies are the exception: two machines may each keep one, under numbers that they chose
    /// apart, and so under names that differ only in case.
    static void expectNoSpellingTwice(const Tree& tree)
    {
        std::map<std::pair<std::wstring, std::string>, std::string> byFoldedPath;
        for (const auto& [path, content] : tree) {
            if (path.ends_with('/'))
                continue;
            const auto [earlier, isFirst] =
                byFoldedPath.emplace(std::pair(fold(toWide(path), Folding::Latin1), content), path);
            EXPECT_TRUE(isFirst || differOnlyInConflictNames(earlier->second, path))
                << content << " is under " << earlier->second << " and " << path;
        }
    }

    static bool differOnlyInConflictNames(const fs::path& one, const fs::path& other)
    {
        static const std::regex conflictName(".* - [0-9]+(\\.[^.]*)?");
        auto name = other.begin();
        for (const fs::path& own : one) {
            if (own != *name && !std::regex_match(own.string(), conflictName))
                return false;
            ++name;
        }
        return true;
    }

    /// On the volume that ignores case, the spelling that its folder has for each name of the path.
    std::string speltOn(const Machine& machine, const std::string& path) const
    {
        if (&machine != caseBlind)
            return path;
        fs::path found;
        for (const fs::path& name : fs::path(path)) {
            fs::path next = name;
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(machine.folder() / found, error)) {
                if (fold(toWide(entry.path().filename().string()), Folding::Latin1) ==
                    fold(toWide(name.string()), Folding::Latin1))
                    next = entry.path().filename();
            }
            found /= next;
        }
        return found.string();
    }

    void takeStep(Machine& machine)
    {
        const unsigned dice = below(100);
        if (dice < 45) {
            edit(machine);
        } else if (dice < 75) {
            sync(machine);
        } else if (dice < 95) {
            // Often enough for the machines to have something in common.
            for (int turn = 0; turn < 3; ++turn)
                sync(machine);
        } else if (dice < 98) {
            note(machine, "restarts");
            machine.restart();
        } else if (dice < 99) {
            note(machine, "mounts again");
            machine.profile->unmount(world.groupUri);
            machine.mount();
        } else {
            note(machine, "re-keys");
            const TestUser& guest = testUser(L"guest@example.com");
            machine.group->addGroupMember(guest.agreement.certificate,
                                          {{machine.store->getRootUri(), guest.email}}, FPT_Reader,
                                          SettableCanSyncProvider());
        }
    }

    void sync(Machine& machine)
    {
        const bool mayCrash = world.jobs == Jobs::InOrder && syncing.empty() && chance(10);
        int commitsLeft = static_cast<int>(below(12));
        std::shared_ptr<void> watch;
        if (mayCrash) {
            watch = beforeEachCommit([&] {
                if (syncing.size() == 1 && commitsLeft-- == 0) {
                    note(machine, "crashes");
                    machine.crash();
                }
            });
        }

        const unsigned dice = below(5);
        note(machine, dice < 2 ? "pulls" : dice < 4 ? "pushes" : "pushes its hints");
        syncing.insert(&machine);
        dice < 2 ? machine.pull() : dice < 4 ? machine.push() : machine.pushHints();
        syncing.erase(&machine);

        watch.reset();
        if (machine.hasCrashed())
            machine.restart();
    }

    std::optional<Fault> duringRequest(Machine& machine, Call call)
    {
        if (world.jobs == Jobs::InOrder && !syncing.empty() && !machine.hasCrashed() && chance(8))
            interfere();

        const std::lock_guard lock(mutex);
        if (!chance(faultPercent))
            return std::nullopt;
        const HalmoraErrorCode codes[] = {
            HEC_LowLevelNetworkConnectionError, HEC_LowLevelOverloadedError, HEC_LowLevelUnknownError,
            call == Call::Changes ? HEC_CloudOutOfDate : HEC_LowLevelNetworkConnectionError};
        const Fault fault{codes[below(4)], static_cast<Fault::Stage>(below(3))};
        note(machine, "gets " + std::to_string(fault.code) + " at stage " + std::to_string(fault.stage) +
                          " of call " + std::to_string(static_cast<int>(call)));
        return fault;
    }

    /// Something else happens between two requests. Another machine syncs on a thread of its own, so that no
    /// thread holds the locks of two.
    void interfere()
    {
        Machine& other = anyMachine();
        if (!syncing.contains(&other))
            std::async(std::launch::async, [&] { sync(other); }).get();
        else if (!other.hasCrashed())
            edit(other);
    }

    void edit(Machine& machine)
    {
        std::string path = speltOn(machine, anyPath(machine));
        const unsigned dice = below(14);
        if (dice < 9) {
            // A folder that is replaced takes much along, and little would be left to lose.
            if (fs::is_directory(machine.folder() / path) && chance(85))
                path = speltOn(machine, path + "/c.txt");

            // Of different lengths, since a push may take equal size and equal old time for equal content.
            ++saveCount;
            const std::string content = "#" + std::to_string(saveCount) + std::string(saveCount, '.');
            note(machine, "saves #" + std::to_string(saveCount) + " as " + path);
            makeRoom(machine, path);
            chance(20) ? writeFile(machine.folder() / path, content) : machine.write(path, content);
            saved.insert(content);
        } else if (dice < 10) {
            note(machine, "makes the folder " + path);
            makeRoom(machine, path);
            fs::create_directory(machine.folder() / path);
        } else if (dice < 12) {
            path = anyFolderWithChildren(machine).value_or(path);
            note(machine, "deletes " + path);
            discard(machine, path);
        } else {
            path = anyFolderWithChildren(machine).value_or(path);
            rename(machine, path, anyPath(machine));
        }
        machine.hint(path);
    }

    void rename(Machine& machine, const std::string& from, std::string to)
    {
        // Where the volume ignores case, a name that differs from the other only in case is a rename of its
        // own.
        const std::string spelt = speltOn(machine, to);
        if (spelt == from && to != from && fs::exists(machine.folder() / from)) {
            // Only the last name takes the new case: the volume finds the folders above under their own.
            to = (fs::path(from).parent_path() / fs::path(to).filename()).string();
            if (to == from)
                return;
            note(machine, "renames " + from + " to " + to);
            machine.rename(from, to);
            machine.hint(to);
            return;
        }
        to = spelt;
        const bool nested = (from + '/').starts_with(to + '/') || to.starts_with(from + '/');
        if (nested || !fs::exists(machine.folder() / from))
            return;
        note(machine, "renames " + from + " to " + to);
        discard(machine, to);
        makeRoom(machine, to);
        machine.rename(from, to);
        machine.hint(to);
    }

    /// Deletes what is at the path, and the files that are where its parents belong.
    void makeRoom(Machine& machine, const std::string& path)
    {
        for (fs::path parent = fs::path(path).parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (fs::is_regular_file(machine.folder() / parent))
                discard(machine, parent);
        }
        discard(machine, path);
        fs::create_directories((machine.folder() / path).parent_path());
    }

    /// The user has seen what he deletes, so it may be gone for good.
    void discard(Machine& machine, const std::string& path)
    {
        for (const auto& [file, content] : machine.tree()) {
            if (file == path || file.starts_with(path + '/'))
                saved.erase(content);
        }
        if (fs::exists(machine.folder() / path))
            machine.remove(path);
    }

    /// From few names, so that the machines get in each other's way.
    std::string anyPath(const Machine& machine)
    {
        if (const Tree tree = machine.tree(); !tree.empty() && chance(55)) {
            const std::string path = std::next(tree.begin(), below(tree.size()))->first;
            return path.substr(0, path.size() - path.ends_with('/'));
        }
        // Any of them may be a file on one machine and a folder on another.
        const char* const names[] = {"a", "b", "c.txt", "c - 1.txt", "d", "e", "A", "C.txt"};
        const std::size_t nameCount = std::size(names) - (caseBlind ? 0 : 2);
        std::string path;
        for (unsigned depth = below(3); depth > 0; --depth)
            path += names[below(nameCount)] + std::string("/");
        return path + names[below(nameCount)];
    }

    /// Half the time, when there is one: what is deleted or renamed with its folder is what the others may
    /// be adding to.
    std::optional<std::string> anyFolderWithChildren(const Machine& machine)
    {
        std::vector<std::string> folders;
        const Tree tree = machine.tree();
        for (auto entry = tree.begin(); entry != tree.end(); ++entry) {
            const auto next = std::next(entry);
            if (entry->first.ends_with('/') && next != tree.end() && next->first.starts_with(entry->first))
                folders.push_back(entry->first.substr(0, entry->first.size() - 1));
        }
        if (folders.empty() || !chance(50))
            return std::nullopt;
        return folders[below(folders.size())];
    }

    Machine& anyMachine() { return world.machines[below(machineCount)]; }
    unsigned below(std::size_t limit) { return static_cast<unsigned>(random() % limit); }
    bool chance(unsigned percent) { return below(100) < percent; }

    char nameOf(const Machine& machine) const
    {
        char name = 'A';
        while (&world.machines[name - 'A'] != &machine)
            ++name;
        return name;
    }

    void note(const Machine& machine, const std::string& what)
    {
        steps += std::string(2 * syncing.size(), ' ') + nameOf(machine) + ' ' + what + '\n';
    }

    std::mt19937 random;
    const unsigned faultPercent;
    World world;
    const Machine* caseBlind = nullptr;
    std::set<const Machine*> syncing;
    /// The contents that no user has knowingly replaced or deleted.
    std::set<std::string> saved;
    unsigned saveCount = 0;
    /// For the dice and the notes, which the pool's threads use.
    std::mutex mutex;
};

auto seeds()
{
    unsigned first = 1;
    unsigned last = 8;
    if (const char* range = std::getenv("KELVARA_SEEDS");
        range && std::sscanf(range, "%u-%u", &first, &last) == 1)
        last = first;
    return testing::Range(first, last + 1);
}

using RandomSync = testing::TestWithParam<unsigned>;

TEST_P(RandomSync, LosesNothingAndEndsInEqualTrees)
{
    Story story(GetParam());
    EXPECT_NO_THROW(story.play());
    story.check();
    if (HasFailure())
        ADD_FAILURE() << "The steps of seed " << GetParam() << ":\n" << story.steps;
}

INSTANTIATE_TEST_SUITE_P(Seed, RandomSync, seeds(), testing::PrintToStringParamName());

/// The last machine's volume ignores case, and the others' names differ in case too.
using CaseBlindRandomSync = testing::TestWithParam<unsigned>;

TEST_P(CaseBlindRandomSync, LosesNothingAndEndsInTreesOfTheSameNames)
{
    Story story(GetParam(), true);
    EXPECT_NO_THROW(story.play());
    story.check();
    if (HasFailure())
        ADD_FAILURE() << "The steps of seed " << GetParam() << ":\n" << story.steps;
}

INSTANTIATE_TEST_SUITE_P(Seed, CaseBlindRandomSync, seeds(), testing::PrintToStringParamName());

} // namespace
} // namespace Halmora::Testing
