#include "CaseFoldingDisk.h"
#include "Sync/Engine/SimpleController.h"
#include "Sync/Engine/Workers.h"
#include "SyncTest.h"
#include "Util/Threads/PriorityThreadPool.h"

#include <array>
#include <mutex>

namespace Halmora::Testing {
namespace {

/// Runs the jobs one after the other as threads may: the directories' before the files', and of each kind
/// the one that came last first.
class LastFirstPool final : public Util::IThreadPool {
public:
    void post(std::unique_ptr<Util::IWorker> job, unsigned priority) override
    {
        (priority == Strategy::directoryPriority ? directories : files).push_back(std::move(job));
    }
    void waitJobGroup(int) override
    {
        while (!directories.empty() || !files.empty()) {
            auto& jobs = directories.empty() ? files : directories;
            const std::unique_ptr<Util::IWorker> job = std::move(jobs.back());
            jobs.pop_back();
            job->run();
        }
    }
    int createJobGroup() override { return 0; }
    bool joinAndExit() override { return false; }
    void stopAndWait() override {}

private:
    std::vector<std::unique_ptr<Util::IWorker>> directories;
    std::vector<std::unique_ptr<Util::IWorker>> files;
};

/// Machine b's folder is on a volume that ignores case.
class CaseBlind : public TwoMachines {
protected:
    explicit CaseBlind(Folding folding = Folding::Latin1) : ignoringCase(controllerOn(folding)) {}

    void pullOnB()
    {
        while (ignoringCase->pull(b.group)) {
        }
    }

    /// With jobs that run one after the other, in the order in which they come unless told otherwise.
    void pullOnBInOrder(std::shared_ptr<Util::IThreadPool> pool = makeInOrderPool())
    {
        const auto inOrder = std::make_shared<Simple::SimpleController>(
            world.groupUri, std::make_unique<CaseFoldingDisk>(b.wideFolder()),
            b.profile->getLocalLog(world.groupUri), std::move(pool), b.store);
        while (inOrder->pull(b.group)) {
        }
    }

    void syncB()
    {
        pullOnB();
        ignoringCase->push(b.group);
    }

    /// Machine a, whose volume heeds case, adds the files beside a plain one, and b syncs: b holds the plain
    /// one alone, in a folder that is still its Caskel's.
    void expectOnlyThePlainFileOnB(const Tree& files, const std::string& plain)
    {
        a.write(files);
        a.write("plain", plain);
        a.push();
        syncB();
        syncB();
        EXPECT_TRUE(ignoringCase->rootExists());
        EXPECT_EQ(b.tree(), (Tree{{"plain", plain}}));
        EXPECT_THAT(b.trash(), testing::IsEmpty());
    }

    /// A gives two names one content, one name after the other, and B's volume holds the file under the
    /// first.
    void writeOneFileUnderTwoNames(const std::string& first, const std::string& second)
    {
        for (const std::string& name : {first, second}) {
            a.write(name, "same");
            a.push();
            syncB();
        }
    }

    /// A deletes the path, and B's folder stays as it is. Where only the deletion reaches the store, the
    /// listing that leaves the name out is lost on its way and follows later.
    void deleteOnAAndKeepOnB(const std::string& path, bool isListingLost)
    {
        const Tree onB = b.tree();
        a.remove(path);
        const Tree onA = a.tree();
        if (isListingLost)
            a.store->failNext(Call::Upload);
        a.push();
        syncB();
        EXPECT_EQ(b.tree(), onB);
        EXPECT_THAT(b.trash(), testing::IsEmpty());

        // A folder that B holds for several names holds the files of all, so B may give a deleted name back.
        a.push();
        a.pull();
        EXPECT_THAT(a.tree(), testing::IsSupersetOf(onA));
        EXPECT_THAT(a.trash(), testing::IsEmpty());
    }

    /// A pushes while every upload is lost on its way, so that the store hears of each deletion alone.
    void pushOnlyTheDeletionsOnA()
    {
        a.store->script = [](Call call) {
            return call == Call::Upload ? std::optional(Fault{}) : std::nullopt;
        };
        a.push();
        a.store->script = nullptr;
    }

    void expectBsEditAt(const std::string& pathOnB, const std::string& pathOnA)
    {
        b.write(pathOnB, "edited");
        syncB();
        a.pull();
        EXPECT_EQ(a.tree().at(pathOnA), "edited");
    }

    /// B's volume.
    CaseFoldingDisk* disk = nullptr;
    const std::shared_ptr<Strategy::AController> ignoringCase;

private:
    std::shared_ptr<Strategy::AController> controllerOn(Folding folding)
    {
        auto folder = std::make_unique<CaseFoldingDisk>(b.wideFolder(), folding);
        disk = folder.get();
        return std::make_shared<Simple::SimpleController>(
            world.groupUri, std::move(folder), b.profile->getLocalLog(world.groupUri),
            std::make_shared<Util::PriorityThreadPool>(), b.store);
    }
};

TEST_F(CaseBlind, NamesThatDifferOnlyInCaseAreNotDeleted)
{
    a.write({{"Report", "upper"}, {"report", "lower"}, {"d/Notes", "upper"}, {"d/notes", "lower"}});
    a.push();
    syncB();

    a.pull();
    for (const char* name : {"Report", "report", "d/Notes", "d/notes"})
        EXPECT_TRUE(a.tree().contains(name)) << name;
    // Each name's content is in the Caskel, the one that the volume couldn't hold as a conflict copy.
    EXPECT_EQ(b.tree().size(), 5u);
}

TEST_F(CaseBlind, PulledNamesKeepTheirCase)
{
    a.write({{"Docs/Report", "1"}});
    a.push();
    syncB();
    EXPECT_EQ(b.tree(), (Tree{{"Docs/", ""}, {"Docs/Report", "1"}}));

    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Docs/", ""}, {"Docs/Report", "1"}}));
}

/// Two spellings of one name. Such a volume folds more letters than A to Z.
class LeavingName : public CaseBlind,
                    public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(LeavingName, TakesNoFileThatAnotherNameHolds)
{
    const auto [first, second] = GetParam();
    // The volume holds the file under the name that came first.
    writeOneFileUnderTwoNames(first, second);
    ASSERT_EQ(b.tree(), (Tree{{first, "same"}}));

    a.remove(first);
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{second, "same"}}));
    EXPECT_EQ(b.tree(), (Tree{{first, "same"}}));
    EXPECT_THAT(b.trash(), testing::IsEmpty());

    // The file is still the one that the Caskel names.
    b.write(first, "edited");
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{second, "edited"}}));
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, LeavingName,
                         testing::Values(std::pair("Report", "report"),
                                         std::pair("\xC3\x84rger", "\xC3\xA4rger")));

/// What the volume holds for two names, one of which another machine deletes: a file, a folder, or a file in
/// a folder of two names.
struct TwoNames {
    const char* story;
    std::string first;
    std::string second;
    std::string removed;
    /// Where B's edit shows: in a folder of two names, under the one that still lists the file.
    std::string edited;
};

void PrintTo(const TwoNames& names, std::ostream* out)
{
    *out << names.story;
}

/// Only the deletion may reach the store, while the listing that leaves the name out is lost on its way.
class HeldForTwoNames : public CaseBlind, public testing::WithParamInterface<std::tuple<TwoNames, bool>> {};

TEST_P(HeldForTwoNames, StaysWhicheverWayThePullLearnsOfTheDeletion)
{
    const auto& [names, isListingLost] = GetParam();
    writeOneFileUnderTwoNames(names.first, names.second);
    const Tree onB = b.tree();
    ASSERT_EQ(onB.count(names.first), 1u);

    deleteOnAAndKeepOnB(names.removed, isListingLost);
    // What B holds is still what the Caskel names.
    expectBsEditAt(names.first, names.edited);
}

INSTANTIATE_TEST_SUITE_P(
    CaseBlind, HeldForTwoNames,
    testing::Combine(
        testing::Values(TwoNames{"File", "Report", "report", "Report", "report"},
                        TwoNames{"Folder", "Report/f", "report/f", "Report", "report/f"},
                        TwoNames{"FileInAFolder", "Report/f", "report/f", "Report/f", "report/f"},
                        TwoNames{"FileBelowAFolder", "Report/a/f", "report/a/f", "Report/a/f", "report/a/f"}),
        testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).story +
               std::string(std::get<1>(info.param) ? "WhoseListingIsLost" : "");
    });

/// The store reports each deletion on its own, and B's pull judges both by one look at the folder: the name
/// that it forgets first no longer holds the file for the second.
TEST_F(CaseBlind, TrashesTheFileOfTwoNamesThatTheStoreReportsDeletedOneByOne)
{
    for (const std::string folder : {"", "d/"}) {
        SCOPED_TRACE(folder.empty() ? "in the top folder" : "in a folder");
        writeOneFileUnderTwoNames(folder + "Report", folder + "report");
        ASSERT_EQ(b.tree().count(folder + "Report"), 1u);

        a.remove(folder + "Report");
        a.remove(folder + "report");
        a.store->failNext(Call::Upload);
        a.push();
        syncB();
        EXPECT_EQ(b.tree().count(folder + "Report"), 0u);
        EXPECT_EQ(b.trash(), (Tree{{folder + "Report", "same"}}));

        a.push();
        syncB();
        a.pull();
        EXPECT_EQ(a.tree().count(folder + "Report") + a.tree().count(folder + "report"), 0u);
        fs::remove_all(b.folder() / ".kelvara/Trash");
        fs::create_directory(b.folder() / ".kelvara/Trash");
    }
}

/// One look at the folder serves the deletions that come one by one, also after the pull has synced another
/// name in the file that the look showed: that name holds the file now.
TEST_F(CaseBlind, KeepsTheFileOfANameSyncedBetweenTwoDeletionsThatTheStoreReportsOneByOne)
{
    a.write({{"A1", "1"}, {"report", "same"}});
    a.push();
    syncB();
    a.write("Report", "same");
    a.push();
    a.remove("A1");
    a.remove("report");
    a.store->failNext(Call::Upload);
    a.push();

    // The jobs run in the order of the names: A1 is deleted, Report found in the file, report deleted.
    pullOnBInOrder();
    EXPECT_EQ(b.tree(), (Tree{{"report", "same"}}));
    EXPECT_EQ(b.trash(), (Tree{{"A1", "1"}}));

    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Report", "same"}}));
}

/// The user puts the file back between two deletions that the store reports one by one: the look at the
/// folder found nothing there, and the name that stays holds the file again.
TEST_F(CaseBlind, KeepsTheFileThatTheUserPutsBackBetweenTwoDeletionsThatTheStoreReportsOneByOne)
{
    a.write("A1", "1");
    writeOneFileUnderTwoNames("Report", "report");
    a.remove("A1");
    a.remove("report");
    a.store->failNext(Call::Upload);
    a.push();

    const fs::path aside = b.folder().parent_path() / "aside";
    fs::rename(b.folder() / "Report", aside);
    {
        const auto putBack = beforeEachCommit([&] {
            if (fs::exists(aside) && !fs::exists(b.folder() / "A1"))
                fs::rename(aside, b.folder() / "Report");
        });
        pullOnB();
    }
    EXPECT_EQ(b.tree(), (Tree{{"Report", "same"}}));
    EXPECT_EQ(b.trash(), (Tree{{"A1", "1"}}));
}

/// B's volume holds two directories in one folder, and the store reports the deletions in each one by one.
/// Each directory's look at the folder shows the other's names: once the first name of the folder below is
/// forgotten as held by the second, the second's look hears of it, and the folder goes.
TEST_F(CaseBlind, TrashesTheFolderOfTwoNamesInTheFolderOfTwoDirectoriesThatTheStoreReportsDeletedOneByOne)
{
    a.write({{"docs/c1", "1"}, {"docs/f/x", "same"}});
    a.push();
    syncB();
    a.write({{"Docs/b1", "2"}, {"Docs/f/x", "same"}});
    a.push();
    syncB();
    for (const std::string path : {"docs/c1", "docs/f", "Docs/b1", "Docs/f"})
        a.remove(path);
    pushOnlyTheDeletionsOnA();

    // The jobs run in the order in which they come: each directory's file, then each one's folder.
    pullOnBInOrder();
    EXPECT_EQ(b.tree(), (Tree{{"docs/", ""}}));
    EXPECT_EQ(b.trash(), (Tree{{"docs/b1", "2"}, {"docs/c1", "1"}, {"docs/f/x", "same"}}));
}

/// A directory new to B is accepted in the folder that a look taken for the deletions that the store reports
/// one by one shows, and its name then holds the folder of a name that leaves.
TEST_F(CaseBlind, KeepsTheFolderOfADirectoryNewHereBetweenTwoDeletionsThatTheStoreReportsOneByOne)
{
    a.write({{"docs/a1", "1"}, {"docs/g/x", "same"}});
    a.push();
    syncB();
    a.write("Docs/G/x", "same");
    a.push();
    a.remove("docs/a1");
    a.remove("docs/g");
    pushOnlyTheDeletionsOnA();

    // The jobs run in the order in which they come: Docs/ is made, docs/a1 deleted, Docs/G/ made in the
    // folder of docs/g/, and docs/g/ deleted.
    pullOnBInOrder();
    EXPECT_EQ(b.tree(), (Tree{{"docs/", ""}, {"docs/g/", ""}, {"docs/g/x", "same"}}));
    EXPECT_EQ(b.trash(), (Tree{{"docs/a1", "1"}}));
}

/// The same for the folder of the new directory itself, whose file then holds a file that leaves.
TEST_F(CaseBlind,
       KeepsTheFileOfADirectoryNewHereInTheFolderOfADirectoryWithDeletionsThatTheStoreReportsOneByOne)
{
    a.write({{"docs/e/y", "2"}, {"docs/f", "same"}});
    a.push();
    syncB();
    a.write("Docs/F", "same");
    a.push();
    a.remove("docs/e");
    a.remove("docs/f");
    pushOnlyTheDeletionsOnA();

    // docs/e/ is deleted, Docs/ is made in the folder of docs/, Docs/F found in docs/f, and docs/f deleted.
    pullOnBInOrder(std::make_shared<LastFirstPool>());
    EXPECT_EQ(b.tree(), (Tree{{"docs/", ""}, {"docs/f", "same"}}));
    EXPECT_EQ(b.trash(), (Tree{{"docs/e/y", "2"}}));
}

/// Three spellings of one name: B's volume holds the first two in one entry, A deletes them one after the
/// other, and adds the third in between, which B's volume finds in that entry too. Once the first is gone,
/// the folder on B lists none of the names that the Caskel lists.
struct ThreeNames {
    const char* story;
    std::array<std::string, 3> names;
    /// What is deleted of each name, in the order of the deletions.
    std::array<std::string, 2> deleted;
    /// Where the third spelling is added.
    std::string file;
    /// Where B's edit shows, by the order of the deletions: in a folder of several names, under the one that
    /// still lists the file.
    std::array<std::string, 2> edited;
};

void PrintTo(const ThreeNames& names, std::ostream* out)
{
    *out << names.story;
}

enum class Order {
    FirstDeletedFirst,
    SecondDeletedFirst
};

class HeldForAThirdName : public CaseBlind,
                          public testing::WithParamInterface<std::tuple<ThreeNames, Order, bool>> {};

TEST_P(HeldForAThirdName, StaysWhicheverNameIsDeletedFirst)
{
    const auto& [spellings, order, isListingLost] = GetParam();
    const auto& [story, names, deleted, file, edited] = spellings;
    writeOneFileUnderTwoNames(names[0] + file, names[1] + file);
    const Tree onB = b.tree();

    const int first = order == Order::FirstDeletedFirst ? 0 : 1;
    a.remove(names[first] + deleted[0]);
    a.write(names[2] + file, "same");
    a.push();
    syncB();
    ASSERT_EQ(b.tree(), onB);

    deleteOnAAndKeepOnB(names[1 - first] + deleted[1], isListingLost);
    expectBsEditAt(names[0] + file, edited[first]);
}

INSTANTIATE_TEST_SUITE_P(
    CaseBlind, HeldForAThirdName,
    testing::Combine(
        testing::Values(
            ThreeNames{"File", {"Report", "report", "REPORT"}, {"", ""}, "", {"REPORT", "REPORT"}},
            ThreeNames{"Folder", {"Report", "report", "REPORT"}, {"", ""}, "/f", {"REPORT/f", "REPORT/f"}},
            ThreeNames{
                "FileInAFolder", {"Report", "report", "REPORT"}, {"", "/f"}, "/f", {"REPORT/f", "REPORT/f"}}),
        testing::Values(Order::FirstDeletedFirst, Order::SecondDeletedFirst), testing::Bool()),
    [](const auto& info) {
        const bool isFirstDeletedFirst = std::get<1>(info.param) == Order::FirstDeletedFirst;
        return std::get<0>(info.param).story +
               std::string(isFirstDeletedFirst ? "FirstDeletedFirst" : "SecondDeletedFirst") +
               (std::get<2>(info.param) ? "WhoseListingIsLost" : "");
    });

TEST_F(CaseBlind, ANameThatARenameOnlyRespeltStaysHeldForItsOtherSpelling)
{
    for (const std::string file : {"", "/f"}) {
        SCOPED_TRACE(file.empty() ? "a file" : "a folder");
        startWith({{"Report" + file, "same"}});
        syncB();
        b.rename("Report", "REPORT");
        syncB();
        a.write("report" + file, "same");
        a.push();
        syncB();
        const Tree onB = b.tree();
        ASSERT_EQ(onB.count("REPORT" + file), 1u);

        a.remove("Report");
        a.push();
        syncB();
        EXPECT_EQ(b.tree(), onB);
        EXPECT_THAT(b.trash(), testing::IsEmpty());
        a.pull();
        EXPECT_EQ(a.tree().at("report" + file), "same");

        a.remove("report");
        a.push();
        syncB();
        a.pull();
        EXPECT_THAT(a.tree(), testing::IsEmpty());
        fs::remove_all(b.folder() / ".kelvara/Trash");
        fs::create_directory(b.folder() / ".kelvara/Trash");
    }
}

/// B's volume can't list the folder while its pull learns that a name leaves it.
class UnreadableFolder : public CaseBlind, public testing::WithParamInterface<bool> {};

TEST_P(UnreadableFolder, KeepsWhatItCantTellIsHeldUntilItCan)
{
    const bool isListingLost = GetParam();
    writeOneFileUnderTwoNames("d/Report", "d/report");
    const Tree onB = b.tree();

    a.remove("d/report");
    if (isListingLost)
        a.store->failNext(Call::Upload);
    a.push();
    disk->setUnreadable(L"d");
    // What the folder holds waits, and makes no pull due while the disk shows the same.
    for (int pull = 0; pull < 2; ++pull)
        EXPECT_FALSE(ignoringCase->pull(b.group));
    EXPECT_EQ(b.tree(), onB);
    EXPECT_THAT(b.trash(), testing::IsEmpty());

    disk->setUnreadable({});
    a.push();
    syncB();
    EXPECT_EQ(b.tree(), onB);
    EXPECT_THAT(b.trash(), testing::IsEmpty());
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"d/", ""}, {"d/Report", "same"}}));
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, UnreadableFolder, testing::Bool(), [](const auto& info) {
    return info.param ? "WhoseListingIsLost" : "ThroughTheListing";
});

/// Two folders that B's volume holds in one, under the name of the first, at some depth.
struct TwinFolders {
    const char* story;
    std::string first;
    std::string second;
};

void PrintTo(const TwinFolders& folders, std::ostream* out)
{
    *out << folders.story;
}

class TwinFolder : public CaseBlind, public testing::WithParamInterface<TwinFolders> {
protected:
    /// A has a file in each folder, and both machines sync: A still has just those, and B both in one folder,
    /// whose name is that of either, as the pull happened to make it first.
    void shareAFileInEach()
    {
        const auto& [story, first, second] = GetParam();
        a.write({{first + "/x", "1"}, {second + "/y", "2"}});
        a.push();
        syncB();
        syncB();
        onA = a.tree();
        a.pull();
        ASSERT_EQ(a.tree(), onA);

        const Tree onB = b.tree();
        const auto x =
            std::ranges::find_if(onB, [](const auto& entry) { return entry.first.ends_with("/x"); });
        ASSERT_NE(x, onB.end());
        held = x->first.substr(0, x->first.size() - 2);
        Tree expected{{held + "/x", "1"}, {held + "/y", "2"}};
        for (std::size_t slash = 0; slash != std::string::npos; slash = held.find('/', slash + 1))
            expected[held.substr(0, held.find('/', slash + 1)) + "/"] = "";
        ASSERT_EQ(onB, expected);
    }

    Tree onA;
    /// B's folder.
    std::string held;
};

TEST_P(TwinFolder, HoldsAndPushesTheChildrenOfBoth)
{
    const auto& [story, first, second] = GetParam();
    shareAFileInEach();

    // Each of B's edits reaches the name of its own file.
    b.write(held + "/x", "edited x");
    b.write(held + "/y", "edited y");
    syncB();
    a.pull();
    onA[first + "/x"] = "edited x";
    onA[second + "/y"] = "edited y";
    EXPECT_EQ(a.tree(), onA);

    // B's deletion takes the file from the folder that lists it, and only from there.
    b.remove(held + "/y");
    syncB();
    a.pull();
    onA.erase(second + "/y");
    EXPECT_EQ(a.tree(), onA);
    EXPECT_EQ(b.tree().count(held + "/x"), 1u);
}

TEST_P(TwinFolder, TakesAHintUnderEitherNameToTheFileThatItNames)
{
    const auto& [story, first, second] = GetParam();
    shareAFileInEach();

    for (const std::string& spelling : {first, second}) {
        SCOPED_TRACE(spelling);
        const std::string content = "hinted as " + spelling;
        b.write(held + "/y", content);
        ignoringCase->pushHintSignal(StringHelper::toWide("/" + spelling + "/y"));
        ignoringCase->pushPendingHints(b.group);
        a.pull();
        onA[second + "/y"] = content;
        EXPECT_EQ(a.tree(), onA);
    }
}

/// A deletes the second folder; B's folder stays for the first, and loses what only the second listed.
TEST_P(TwinFolder, LosesWhatOnlyTheDeletedOneListedAndKeepsTheRest)
{
    const auto& [story, first, second] = GetParam();
    for (const bool isListingLost : {false, true}) {
        SCOPED_TRACE(isListingLost ? "only the deletion reaches the store" : "the listing reaches the store");
        shareAFileInEach();
        const Tree trashed = b.trash();
        a.remove(second);
        if (isListingLost)
            a.store->failNext(Call::Upload);
        a.push();
        syncB();
        a.push();
        syncB();
        a.pull();
        onA.erase(second + "/");
        onA.erase(second + "/y");
        EXPECT_EQ(a.tree(), onA);
        EXPECT_EQ(b.trash().size(), trashed.size() + 1);
        EXPECT_EQ(b.tree().count(held + "/x"), 1u);
        EXPECT_EQ(b.tree().count(held + "/y"), 0u);

        // The next round starts from nothing.
        for (const std::string& path : {first, second}) {
            if (const std::string top = path.substr(0, path.find('/')); a.tree().contains(top + "/"))
                a.remove(top);
        }
        a.push();
        syncB();
        ASSERT_THAT(b.tree(), testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, TwinFolder,
                         testing::Values(TwinFolders{"AtTheTop", "Docs", "docs"},
                                         TwinFolders{"InAFolder", "p/Docs", "p/docs"},
                                         TwinFolders{"InATwinFolder", "Docs/Sub", "docs/sub"}),
                         [](const auto& info) { return std::string(info.param.story); });

/// The folder that B's volume holds for a synced folder is its own, whatever another spelling of its name
/// that another machine has listed and yet to upload asks for.
TEST_F(CaseBlind, AFolderStaysWhereAnotherMachinesNameThatIsYetToComeReachesIt)
{
    startWith({{"docs/x", "1"}});
    syncB();
    // The folder now spells neither name of the Caskel.
    b.rename("docs", "DOCS");
    syncB();

    a.write("Docs/y", "2");
    // The listing of the top folder lands, and that of the new folder doesn't.
    a.store->failNext(Call::Upload, {}, 1);
    a.push();
    syncB();
    EXPECT_EQ(b.tree(), (Tree{{"DOCS/", ""}, {"DOCS/x", "1"}}));
    a.pull();
    EXPECT_THAT(a.trash(), testing::IsEmpty());

    a.push();
    syncB();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Docs/", ""}, {"Docs/y", "2"}, {"docs/", ""}, {"docs/x", "1"}}));
    EXPECT_EQ(b.tree(), (Tree{{"DOCS/", ""}, {"DOCS/x", "1"}, {"DOCS/y", "2"}}));
    EXPECT_THAT(a.trash(), testing::IsEmpty());
}

/// Where the listing of one of two folders that B's volume holds in one doesn't go up, the folders below them
/// wait for the next push, and what the one lists is no new child of the other.
TEST_F(CaseBlind, AFolderBelowATwinWhoseListingFailedAddsNothingOfItsTwin)
{
    a.write({{"P/Docs/x", "1"}, {"p/docs/y", "2"}, {"P/w", "3"}, {"p/z", "4"}});
    a.push();
    syncB();
    syncB();
    const Tree onB = b.tree();
    const std::string top = onB.contains("P/") ? "P/" : "p/";
    ASSERT_EQ(onB.count(top + "Docs/y") + onB.count(top + "docs/y"), 1u);

    // Only the listing of the folder above the twin that the folder below isn't pushed as changes, and it
    // doesn't go up.
    const bool isPushedAsDocs = onB.contains(top + "Docs/");
    b.remove(top + (isPushedAsDocs ? "z" : "w"));
    b.store->failNext(Call::Upload);
    ignoringCase->push(b.group);
    syncB();
    a.pull();
    Tree expected{{"P/", ""}, {"P/Docs/", ""}, {"P/Docs/x", "1"}, {"P/w", "3"},
                  {"p/", ""}, {"p/docs/", ""}, {"p/docs/y", "2"}, {"p/z", "4"}};
    expected.erase(isPushedAsDocs ? "p/z" : "P/w");
    EXPECT_EQ(a.tree(), expected);
}

TEST_F(CaseBlind, WhatBothNamesLeaveGoesToTheTrash)
{
    for (const auto& [first, second] : {std::pair("Report", "report"), std::pair("Docs/f", "docs/f")}) {
        for (const bool isListingLost : {false, true}) {
            SCOPED_TRACE(first + std::string(isListingLost ? ", only the deletions reach the store" : ""));
            writeOneFileUnderTwoNames(first, second);

            a.remove(fs::path(first).begin()->string());
            a.remove(fs::path(second).begin()->string());
            if (isListingLost)
                a.store->failNext(Call::Upload);
            a.push();
            syncB();
            EXPECT_THAT(b.tree(), testing::IsEmpty());
            EXPECT_EQ(b.trash(), (Tree{{first, "same"}}));
            a.push();
            a.pull();
            EXPECT_THAT(a.tree(), testing::IsEmpty());
            fs::remove_all(b.folder() / ".kelvara/Trash");
        }
    }
}

TEST_F(CaseBlind, APulledVersionOfOneNameIsNoEditOfTheOther)
{
    writeOneFileUnderTwoNames("Report", "report");

    a.write("report", "edited");
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Report", "same"}, {"report", "edited"}}));
}

TEST_F(CaseBlind, APulledVersionOfOneNameIsNoEditOfAThirdSpelling)
{
    writeOneFileUnderTwoNames("Report", "report");
    a.remove("Report");
    a.write("REPORT", "same");
    a.push();
    syncB();

    a.write("report", "edited");
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"REPORT", "same"}, {"report", "edited"}}));
}

/// A version saved a moment ago has a time that can't vouch for its content yet, here nor where it is pulled.
class FreshVersion : public CaseBlind,
                     public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(FreshVersion, OfOneNameIsNoEditOfTheOther)
{
    const auto [first, second] = GetParam();
    writeOneFileUnderTwoNames(first, second);
    writeFile(a.folder() / second, "fresh");
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree().at(first), "same");
    EXPECT_EQ(a.tree().at(second), "fresh");
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, FreshVersion,
                         testing::Values(std::pair("Report", "report"), std::pair("Docs/f", "docs/f")),
                         [](const auto& info) { return info.index == 0 ? "InOneFolder" : "InTwinFolders"; });

TEST_F(CaseBlind, ARenameThatOnlyChangesCaseKeepsOneName)
{
    startWith({{"Report", "1"}, {"Docs/f", "2"}});
    syncB();
    b.rename("Report", "report");
    b.rename("Docs", "docs");
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Docs/", ""}, {"Docs/f", "2"}, {"Report", "1"}}));

    b.write({{"report", "3"}, {"docs/f", "4"}});
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Docs/", ""}, {"Docs/f", "4"}, {"Report", "3"}}));

    a.remove("Report");
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Docs/", ""}, {"Docs/f", "4"}}));
    EXPECT_EQ(b.trash(), (Tree{{"report", "3"}}));
}

TEST_F(CaseBlind, AFileInTheWayOfAPulledFolderMovesToANameThatNoSpellingHolds)
{
    startWith({{"c - 1.txt/x", "1"}});
    syncB();
    b.write("C.txt", "2");
    a.write("c.txt/y", "3");
    a.push();
    syncB();
    syncB();
    a.pull();
    const Tree both{
        {"c - 1.txt/", ""}, {"c - 1.txt/x", "1"}, {"c - 2.txt", "2"}, {"c.txt/", ""}, {"c.txt/y", "3"}};
    EXPECT_EQ(a.tree(), both);
    EXPECT_EQ(b.tree(), both);
}

TEST_F(CaseBlind, NothingReachesTheHiddenFolderInAnyCase)
{
    // What another member's volume, which heeds case, may hold.
    const std::pair<const char*, Tree> cases[] = {
        {"a folder with the mark's name", {{".Kelvara/Caskel/x", "1"}}},
        {"a file", {{".KELVARA", "2"}}},
        {"something in the trash", {{".kelVara/Trash/y", "3"}}}};
    for (const auto& [held, files] : cases) {
        SCOPED_TRACE(held);
        expectOnlyThePlainFileOnB(files, held);
        const auto root = a.syncedDirectory();
        EXPECT_EQ(root->getChildren().byName.size(), 1u);
        fs::remove_all(a.folder() / fs::path(files.begin()->first).begin()->string());
    }
}

/// Machine b's folder is on a volume that folds case by Unicode.
class FoldingAll : public CaseBlind {
protected:
    FoldingAll() : CaseBlind(Folding::Unicode) {}
};

/// The hidden folder's name with the Kelvin sign for its k, which a volume that heeds case keeps apart.
const std::string kelvinName = ".\xE2\x84\xAA"
                               "elvara";

TEST_F(FoldingAll, NothingThatAnotherMemberListsReachesTheHiddenFolder)
{
    const std::pair<const char*, Tree> cases[] = {
        {"a file", {{kelvinName, "1"}}},
        {"a folder with a mark and a trash",
         {{kelvinName + "/Caskel", "https://elsewhere.example/"}, {kelvinName + "/Trash/f", "2"}}}};
    for (const auto& [held, files] : cases) {
        SCOPED_TRACE(held);
        expectOnlyThePlainFileOnB(files, held);
        // The other member's entries stay in the Caskel.
        a.pull();
        for (const auto& [path, content] : files)
            EXPECT_EQ(a.tree()[path], content) << path;
        fs::remove_all(a.folder() / kelvinName);
    }
}

TEST_F(FoldingAll, TheHiddenFolderUnderAnotherSpellingIsNeitherUploadedNorMovedAside)
{
    // As an earlier mount that made no mark may have found it.
    fs::rename(b.folder() / ".kelvara", b.folder() / kelvinName);
    fs::remove(b.folder() / kelvinName / "Caskel");
    writeFile(b.folder() / kelvinName / "Trash/deleted", "mine");
    // Another member's file of that name, whose first upload has yet to land.
    a.store->failNext(Call::Upload, {}, 1);
    a.write(kelvinName, "theirs");
    a.push();

    syncB();
    ASSERT_TRUE(ignoringCase->rootExists());
    EXPECT_EQ(readFile(b.folder() / kelvinName / "Trash/deleted"), "mine");
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{kelvinName, "theirs"}}));
    EXPECT_EQ(a.syncedDirectory()->getChildren().byName.size(), 1u);
}

using HiddenFolder = TwoMachines;

TEST_F(HiddenFolder, NothingThatLiesInOneOrWasOneIsUploaded)
{
    // One that an earlier build uploaded before it held the mark.
    startWith({{"f", "1"}, {" - 2.kelvara/Trash/old", "0"}});
    // Where an earlier build had moved it aside, with all that it held.
    writeFile(b.folder() / ".kelvara/Trash/deleted", "2");
    fs::copy(b.folder() / ".kelvara", b.folder() / " - 1.kelvara", fs::copy_options::recursive);
    fs::copy(b.folder() / ".kelvara", b.folder() / " - 2.kelvara",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    // The hidden folder of a Caskel that is mounted further down, in another case.
    b.write("d/.Kelvara/Trash/g", "3");
    b.push();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{" - 2.kelvara/", ""},
                              {" - 2.kelvara/Trash/", ""},
                              {" - 2.kelvara/Trash/old", "0"},
                              {"d/", ""},
                              {"f", "1"}}));
    EXPECT_FALSE(b.syncedDirectory()->hasChildNamed(L" - 1.kelvara"));
}

TEST_F(HiddenFolder, AFileOfTheMarksNameIsTheUsersOwn)
{
    b.write({{"Caskel", "https://example.org/"}, {"f", "1"}, {"d/Caskel", "ftp://x"}, {"d/g", "2"}});
    b.push();
    a.pull();
    EXPECT_EQ(a.tree(), (Tree{{"Caskel", "https://example.org/"},
                              {"d/", ""},
                              {"d/Caskel", "ftp://x"},
                              {"d/g", "2"},
                              {"f", "1"}}));
}

/// After a new mount, with no record of what was synced, a file that the volume holds for a listed name of a
/// folder goes up nowhere else, also while the listing of that folder has yet to come down and that of a
/// folder of another spelling has come.
TEST(CaseBlindMount, AddsNoFileThatAFolderOfAnotherSpellingIsYetToList)
{
    World world;
    Machine& a = world.addMachine();
    Machine& b = world.addMachine();
    b.reachFolderThrough([](std::wstring root) { return std::make_unique<CaseFoldingDisk>(root); });
    a.write("docs/x", "1");
    world.syncUntilQuiet();
    b.profile->unmount(world.groupUri);
    b.mount();

    a.write("Docs/y", "2");
    a.push();
    // The listing of Docs comes down, and that of docs doesn't.
    b.store->failNext(Call::Download, {}, 4);
    b.pull();
    b.push();
    world.syncUntilQuiet();
    EXPECT_EQ(a.tree(), (Tree{{"Docs/", ""}, {"Docs/y", "2"}, {"docs/", ""}, {"docs/x", "1"}}));
    EXPECT_EQ(b.tree(), (Tree{{"docs/", ""}, {"docs/x", "1"}, {"docs/y", "2"}}));
}

/// A folder of another spelling that another machine listed and never uploaded keeps nothing new from going
/// up, once a pull has found that the store doesn't have it.
TEST(CaseBlindMount, AddsTheNewFilesOfAFolderWhoseOtherSpellingNeverCame)
{
    World world;
    Machine& a = world.addMachine();
    Machine& b = world.addMachine();
    b.reachFolderThrough([](std::wstring root) { return std::make_unique<CaseFoldingDisk>(root); });
    a.write("docs/x", "1");
    world.syncUntilQuiet();

    // The top folder's listing lands, and that of the new folder doesn't; A pushes no more.
    a.write("Docs/y", "2");
    a.store->failNext(Call::Upload, {}, 1);
    a.push();
    b.pull();
    b.write("docs/z", "3");
    b.push();
    b.pull();
    b.push();
    a.pull();
    EXPECT_EQ(a.tree().count("docs/z"), 1u) << testing::PrintToString(a.tree());
}

/// Two names that differ only in case, which B's volume holds in one entry: two files, or a file and a
/// folder.
class EditsOfTwoNames : public CaseBlind,
                        public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(EditsOfTwoNames, MakeNoConflictCopyAfterTheNamesHaveMet)
{
    const auto [first, second] = GetParam();
    a.write({{first, "first"}, {second, "second"}});
    a.push();
    syncB();
    syncB();
    a.pull();
    const std::size_t metOnA = a.tree().size();
    const std::size_t metOnB = b.tree().size();

    int edit = 0;
    for (int round = 0; round < 2; ++round) {
        for (const std::string name : {first, second}) {
            a.write(name, "edit " + std::to_string(++edit));
            a.push();
            syncB();
            a.pull();
        }
    }
    EXPECT_EQ(a.tree().size(), metOnA);
    EXPECT_EQ(a.tree().at(first), "edit 3");
    EXPECT_EQ(a.tree().at(second), "edit 4");
    EXPECT_EQ(b.tree().size(), metOnB);
    EXPECT_THAT(b.trash(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, EditsOfTwoNames,
                         testing::Values(std::pair("Report", "report"), std::pair("report", "Report/f")),
                         [](const auto& info) {
                             return info.index == 0 ? "OfTwoFiles" : "OfAFileAndAFolder";
                         });

/// B replaces a file by a folder, or a folder by a file, under another spelling of its name.
class ReplacedUnderAnotherSpelling : public CaseBlind,
                                     public testing::WithParamInterface<std::pair<const char*, const char*>> {
};

TEST_P(ReplacedUnderAnotherSpelling, LeavesTheCaskel)
{
    const auto [old, replacement] = GetParam();
    startWith({{old, "old"}});
    syncB();
    b.remove(fs::path(old).begin()->string());
    b.write(replacement, "new");
    syncB();
    const Tree onB = b.tree();
    a.pull();
    EXPECT_EQ(a.tree(), onB);

    a.write("other", "edit");
    a.push();
    syncB();
    a.pull();
    EXPECT_EQ(b.tree().size(), onB.size() + 1);
    EXPECT_EQ(a.tree(), b.tree());
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, ReplacedUnderAnotherSpelling,
                         testing::Values(std::pair("Report", "REPORT/x"), std::pair("Docs/f", "DOCS")),
                         [](const auto& info) {
                             return info.index == 0 ? "AFileByAFolder" : "AFolderByAFile";
                         });

/// The entry that B's volume holds for two names has the version of the one that was pulled last: the other's
/// is in the Caskel alone, and neither the user's deletion of the entry nor the Caskel's of the name that it
/// holds takes it.
class WhatTheEntryDoesntHold : public CaseBlind, public testing::WithParamInterface<bool> {};

TEST_P(WhatTheEntryDoesntHold, StaysWhenTheEntryGoes)
{
    const bool isDeletedOnB = GetParam();
    a.write({{"Report", "1"}, {"report", "2"}});
    a.push();
    syncB();
    syncB();
    // Which name the entry took first is up to the pull's threads.
    const std::string entry = b.tree().contains("report") ? "report" : "Report";
    const std::string kept = b.tree().at(entry) == "1" ? "Report" : "report";
    const std::string edited = kept == "Report" ? "report" : "Report";
    const std::string keptContent = b.tree().at(entry);
    a.write(edited, "3");
    a.push();
    syncB();
    ASSERT_EQ(b.tree().at(entry), "3");

    isDeletedOnB ? b.remove(entry) : a.remove(edited);
    a.push();
    syncB();
    syncB();
    a.pull();
    EXPECT_EQ(a.tree().count(edited), 0u);
    EXPECT_EQ(a.tree().at(kept), keptContent);
    EXPECT_EQ(b.tree().at(kept), keptContent);
    EXPECT_EQ(b.trash(), isDeletedOnB ? Tree() : (Tree{{entry, "3"}}));
}

INSTANTIATE_TEST_SUITE_P(CaseBlind, WhatTheEntryDoesntHold, testing::Bool(),
                         [](const auto& info) { return info.param ? "DeletedOnB" : "DeletedInTheCaskel"; });

} // namespace
} // namespace Halmora::Testing
