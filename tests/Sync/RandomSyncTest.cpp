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

using StringHelper::toUtf8;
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
            machine.reachFolderThrough([this](std::wstring root) {
                auto disk = std::make_unique<CaseFoldingDisk>(root);
                disk->onSetAside = [this](const std::wstring& path) { noteSetAside(path); };
                return disk;
            });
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
        meetAnew();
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
        if (std::getenv("KELVARA_DEBUG"))
            for (const Machine& machine : world.machines)
                std::cerr << nameOf(machine) << " " << testing::PrintToString(machine.tree()) << "\ntrash "
                          << testing::PrintToString(machine.trash()) << "\n";
        std::set<std::string> lost = saved;
        for (const auto& [path, content] : tree)
            lost.erase(content);
        EXPECT_THAT(lost, testing::IsEmpty());
        if (caseBlind) {
            expectNoSpellingTwice(tree);
            EXPECT_THAT(setAsideAgain, testing::IsEmpty());
        }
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
    /// apart, and so under names that differ only in case. So is what a machine held when it mounted again:
    /// a rename there that no push had taken up leaves the old name in the Caskel.
    void expectNoSpellingTwice(const Tree& tree) const
    {
        std::map<std::pair<std::wstring, std::string>, std::string> byFoldedPath;
        for (const auto& [path, content] : tree) {
            if (path.ends_with('/') || broughtBack.contains(content))
                continue;
            const auto [earlier, isFirst] =
                byFoldedPath.emplace(std::pair(fold(toWide(path), Folding::Latin1), content), path);
            EXPECT_TRUE(isFirst || differOnlyInConflictNames(earlier->second, path))
                << content << " is under " << earlier->second << " and " << path;
        }
    }

    /// Where a name first meets another in one entry of the volume that ignores case, what the entry held for
    /// the other may move aside, once: after that the entry holds the version of either, and a pull of the
    /// other's replaces it. So what moves aside again for one name is an edit of that machine's user, or what
    /// its engine can't vouch for after a crash or a new mount, from which the names meet anew.
    void noteSetAside(const std::wstring& path)
    {
        // What it does after the crash is undone at the restart.
        if (caseBlind->hasCrashed())
            return;
        const std::string relative = toUtf8(StringHelper::trimSlashes(path));
        const fs::path entry = caseBlind->folder() / speltOn(*caseBlind, relative);
        Tree held;
        if (fs::is_directory(entry))
            held = treeOf(entry);
        else if (fs::is_regular_file(entry))
            held[relative] = readFile(entry);
        std::erase_if(held, [](const auto& file) { return file.first.ends_with('/'); });
        {
            std::string contents;
            for (const auto& [file, content] : held)
                contents += " " + content.substr(0, content.find('.'));
            const std::lock_guard lock(mutex);
            note(*caseBlind, "sets aside " + relative + contents);
        }
        const std::lock_guard lock(setAsideMutex);
        const bool isEdit =
            std::ranges::any_of(held, [&](const auto& file) { return mayMoveAside.contains(file.second); });
        if (!held.empty() && !isEdit && ++setAsideAt[fold(toWide(relative), Folding::Latin1)][relative] == 2)
            setAsideAgain.push_back(relative);
    }

    void startOverSetAside(const Machine& machine)
    {
        if (&machine != caseBlind)
            return;
        const Tree tree = machine.tree();
        const std::lock_guard lock(setAsideMutex);
        setAsideAt.clear();
        for (const auto& [path, content] : tree)
            mayMoveAside.insert(content);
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
            for (const auto& [path, content] : machine.tree())
                broughtBack.insert(content);
            machine.profile->unmount(world.groupUri);
            machine.mount();
            startOverSetAside(machine);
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
        if (&machine == caseBlind)
            meetAnew();
        syncing.insert(&machine);
        dice < 2 ? machine.pull() : dice < 4 ? machine.push() : machine.pushHints();
        syncing.erase(&machine);

        watch.reset();
        if (machine.hasCrashed()) {
            machine.restart();
            startOverSetAside(machine);
        }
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
        const unsigned dice = below(18);
        // On a volume that heeds case, a name of another case is a name of its own: edits of either of two
        // such names meet on the volume that ignores case.
        if (dice == 14 || dice == 15)
            path = speltOn(machine, anyTwin(machine).value_or(respelt(path)));
        if (dice < 9 || dice == 14 || dice == 15) {
            // A folder that is replaced takes much along, and little would be left to lose.
            if (fs::is_directory(machine.folder() / path) && chance(85))
                path = speltOn(machine, path + "/c.txt");
            save(machine, path);
        } else if (dice > 15) {
            replaceUnderAnotherSpelling(machine, path);
        } else if (dice < 10) {
            note(machine, "makes the folder " + path);
            makeRoom(machine, path, true);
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

    void save(Machine& machine, const std::string& path)
    {
        // Of different lengths, since a push may take equal size and equal old time for equal content.
        ++saveCount;
        const std::string content = "#" + std::to_string(saveCount) + std::string(saveCount, '.');
        note(machine, "saves #" + std::to_string(saveCount) + " as " + path);
        makeRoom(machine, path);
        chance(20) ? writeFile(machine.folder() / path, content) : machine.write(path, content);
        saved.insert(content);
        if (&machine == caseBlind) {
            const std::lock_guard lock(setAsideMutex);
            mayMoveAside.insert(content);
        }
    }

    /// A file becomes a folder, or a folder a file, whose name differs in case.
    void replaceUnderAnotherSpelling(Machine& machine, const std::string& path)
    {
        if (!fs::exists(machine.folder() / path))
            return;
        const bool wasFolder = fs::is_directory(machine.folder() / path);
        const std::string parent = fs::path(path).parent_path().string();
        const std::string replacement = (parent.empty() ? "" : speltOn(machine, parent) + "/") +
                                        respelt(fs::path(path).filename().string());
        note(machine, "replaces " + path + " by the " + (wasFolder ? "file " : "folder ") + replacement);
        discard(machine, path);
        machine.hint(path);
        save(machine, wasFolder ? replacement : replacement + "/c.txt");
        machine.hint(replacement);
    }

    /// The last name, with the case of its first letter turned.
    static std::string respelt(std::string path)
    {
        const std::size_t first = path.rfind('/') + 1;
        if (first < path.size())
            path[first] = std::isupper(static_cast<unsigned char>(path[first]))
                              ? static_cast<char>(std::tolower(static_cast<unsigned char>(path[first])))
                              : static_cast<char>(std::toupper(static_cast<unsigned char>(path[first])));
        return path;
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
            moved(machine, from, to);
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
        moved(machine, from, to);
        machine.hint(to);
    }

    /// Deletes what is at the path, and the files that are where its parents belong.
    void makeRoom(Machine& machine, const std::string& path, bool forFolder = false)
    {
        for (fs::path parent = fs::path(path).parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (fs::is_regular_file(machine.folder() / parent))
                discard(machine, parent);
        }
        // A file that is saved again is still the one that its name had.
        const fs::path place = machine.folder() / path;
        discard(machine, path, fs::exists(place) && fs::is_directory(place) != forFolder);
        fs::create_directories(place.parent_path());
    }

    /// The user has seen what he deletes, so it may be gone for good.
    void discard(Machine& machine, const std::string& path, bool isLeaving = true)
    {
        for (const auto& [file, content] : machine.tree()) {
            if (file == path || file.starts_with(path + '/'))
                saved.erase(content);
        }
        if (fs::exists(machine.folder() / path))
            machine.remove(path);
        if (isLeaving)
            leaves(path);
    }

    /// What the user of the volume that ignores case moves is his, as what he saves is.
    void moved(const Machine& machine, const std::string& from, const std::string& to)
    {
        leaves(from);
        if (&machine != caseBlind)
            return;
        const Tree tree = machine.tree();
        const std::lock_guard lock(setAsideMutex);
        for (const auto& [path, content] : tree) {
            if (path == to || path.starts_with(to + '/'))
                mayMoveAside.insert(content);
        }
    }

    /// A name that leaves may come back as another object, which meets the names of its entry anew, from the
    /// next sync of the volume that ignores case on: one that runs may still meet the old.
    void leaves(const std::string& path)
    {
        const std::lock_guard lock(setAsideMutex);
        left.push_back(fold(toWide(path), Folding::Latin1));
    }

    void meetAnew()
    {
        const std::lock_guard lock(setAsideMutex);
        for (const std::wstring& folded : std::exchange(left, {})) {
            std::erase_if(setAsideAt, [&](const auto& meeting) {
                return meeting.first == folded || meeting.first.starts_with(folded + L'/');
            });
        }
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

    /// One of two files whose names differ only in the case of the last, when the machine holds such.
    std::optional<std::string> anyTwin(const Machine& machine)
    {
        std::vector<std::string> twins;
        const Tree tree = machine.tree();
        for (const auto& [path, content] : tree) {
            if (!path.ends_with('/') && respelt(path) != path && tree.contains(respelt(path)))
                twins.push_back(path);
        }
        if (twins.empty())
            return std::nullopt;
        return twins[below(twins.size())];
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
    /// On the volume that ignores case: what its user saved or moved and what its engine was left in doubt
    /// about; how many times other contents have moved aside at each folded path since the last doubt; and
    /// where they did so again.
    std::set<std::string> mayMoveAside;
    std::map<std::wstring, std::map<std::string, int>> setAsideAt;
    std::vector<std::wstring> left;
    /// What machines held when they mounted again.
    std::set<std::string> broughtBack;
    std::vector<std::string> setAsideAgain;
    std::mutex setAsideMutex;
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
