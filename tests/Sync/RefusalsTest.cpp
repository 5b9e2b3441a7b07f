#include "Sync/Engine/Refusals.h"

#include "RefusingDisk.h"
#include "SyncTest.h"

namespace Halmora::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// Machine b, or a, reaches its folder through a disk that refuses what `rules` say, on a clock of the
/// test's.
class Refusals : public TwoMachines {
protected:
    Refusals()
    {
        Simple::refusalClock = [this] { return now; };
    }
    ~Refusals() override { Simple::refusalClock = std::chrono::steady_clock::now; }

    void refuseOn(Machine& machine)
    {
        machine.reachFolderThrough([rules = rules](std::wstring root) {
            return std::make_unique<RefusingDisk>(std::move(root), rules);
        });
    }

    /// What a change of its mode does: the path's own status changes, and nothing else.
    static void touch(const fs::path& path) { fs::permissions(path, fs::status(path).permissions()); }

    std::vector<Call> pullCalls(Machine& machine)
    {
        machine.store->takeCalls();
        EXPECT_FALSE(machine.pull());
        return machine.store->takeCalls();
    }

    const std::shared_ptr<DiskRules> rules = std::make_shared<DiskRules>();
    std::chrono::steady_clock::time_point now{};
};

TEST_F(Refusals, AFileThatTheDiskWontGiveIsReportedOnceAndLeavesNoPushDue)
{
    const auto bytes = randomBytes(100'000);
    const std::string large(asText(bytes));
    startWith({{"read", "1"}, {"open", "1"}, {"midway", "1"}, {"other", "1"}});
    refuseOn(a);
    rules->refuse(DiskRules::Read, "read");
    rules->refuse(DiskRules::Open, "open");
    rules->refuse(DiskRules::ReadMidway, "midway");
    a.write({{"read", "22"}, {"open", "22"}, {"midway", large}, {"other", "2"}});

    SyncActions actions;
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(a.push());
        for (const char* path : {"read", "open", "midway"})
            a.hint(path);
        EXPECT_FALSE(a.pushHints());
    }
    // None is said to be done, and none is hashed again.
    EXPECT_THAT(actions.take(),
                UnorderedElementsAre("Uploading (File): /other", "Uploading (File): /other done",
                                     "Uploading (File): /open", "Could not read from the disk: /open failed",
                                     "Uploading (File): /midway",
                                     "Could not read from the disk: /midway failed",
                                     "Could not read from the disk: /read failed"));
    for (const char* path : {"read", "open", "midway"})
        EXPECT_EQ(rules->reads().at(path), 1) << path;
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"read", "1"}, {"open", "1"}, {"midway", "1"}, {"other", "2"}}));

    // Once its mode is changed, the file goes up.
    rules->lift();
    touch(a.folder() / "read");
    a.hint("read");
    EXPECT_FALSE(a.pushHints());
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"read", "22"}, {"open", "1"}, {"midway", "1"}, {"other", "2"}}));

    // And after a while, as a plain retry.
    now += Simple::refusalLifetime;
    EXPECT_FALSE(a.pushHints());
    EXPECT_EQ(settledTree(), (Tree{{"read", "22"}, {"open", "22"}, {"midway", large}, {"other", "2"}}));
}

/// Once the file or folder has gone up, the disk's next refusal of it is news again.
TEST_F(Refusals, ARefusalAfterASuccessIsReportedAgain)
{
    startWith({{"d/f", "1"}});
    refuseOn(a);
    SyncActions actions;
    for (const char* edit : {"2", "3"}) {
        rules->refuse(DiskRules::Read, "d/f");
        rules->refuse(DiskRules::List, "d");
        a.write("d/f", edit);
        EXPECT_FALSE(a.push());
        rules->lift();
        rules->refuse(DiskRules::Read, "d/f");
        touch(a.folder() / "d");
        a.push();
        a.pushAllHints();
        rules->lift();
        touch(a.folder() / "d/f");
        EXPECT_FALSE(a.push());
    }
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, ElementsAre("Could not list the folder: /d/ failed",
                                      "Could not read from the disk: /d/f failed",
                                      "Could not list the folder: /d/ failed",
                                      "Could not read from the disk: /d/f failed"));
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/f", "3"}}));
}

TEST_F(Refusals, AFolderThatCannotBeListedKeepsItsHintsAndIsNotTakenForGone)
{
    startWith({{"d/x", "1"}, {"d/y", "1"}});
    refuseOn(a);
    rules->refuse(DiskRules::List, "d");
    a.write({{"d/x", "2"}, {"d/y", "2"}});

    SyncActions actions;
    a.hint("d/x");
    EXPECT_FALSE(a.pushHints());
    a.hint("d/y");
    EXPECT_FALSE(a.pushHints());
    EXPECT_FALSE(a.push());
    EXPECT_THAT(actions.take(), ElementsAre("Could not list the folder: /d/ failed"));
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/x", "1"}, {"d/y", "1"}}));

    // The host hears of the folder's new mode, and what was hinted in it goes up.
    rules->lift();
    touch(a.folder() / "d");
    a.hint("d");
    EXPECT_TRUE(a.pushHints());
    a.pushAllHints();
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/x", "2"}, {"d/y", "2"}}));

    // After a while the hints are tried again without any news.
    rules->refuse(DiskRules::List, "d");
    a.write("d/x", "3");
    a.hint("d/x");
    EXPECT_FALSE(a.pushHints());
    rules->lift();
    now += Simple::refusalLifetime;
    a.pushAllHints();
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/x", "3"}, {"d/y", "2"}}));
}

struct Placing {
    const char* name;
    DiskRules::Refusal refusal;
    const char* folder;
    /// The one failure that the host hears of.
    const char* failure;
    /// Whether the content comes down before the disk refuses.
    bool isDownloaded;
};

class DownloadThatCannotBePlaced : public Refusals, public testing::WithParamInterface<Placing> {};

INSTANTIATE_TEST_SUITE_P(, DownloadThatCannotBePlaced,
                         testing::Values(Placing{"HiddenFolderReadOnly", DiskRules::Write, ".kelvara",
                                                 "Could not write to the disk: /d/g failed", false},
                                         Placing{"FolderWithoutSearch", DiskRules::Search, "d",
                                                 "Could not write to the disk: /d/g failed", false},
                                         Placing{"FolderReadOnly", DiskRules::Write, "d",
                                                 "Filesystem Error: /d/g failed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DownloadThatCannotBePlaced, IsReportedOnceAndNotDownloadedAgain)
{
    startWith({{"d/f", "1"}});
    refuseOn(b);
    rules->refuse(GetParam().refusal, GetParam().folder);
    a.write("d/g", "2");
    a.push();

    SyncActions actions;
    const std::vector<Call> first = pullCalls(b);
    EXPECT_EQ(std::ranges::count(first, Call::Download), GetParam().isDownloaded ? 2 : 1);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(pullCalls(b), std::vector{Call::Changes});
    Texts seen = actions.take();
    std::erase_if(seen, [](const std::string& text) { return text.starts_with("Downloading directory"); });
    const Texts downloads = GetParam().isDownloaded ? Texts{"Downloading file: /d/g",
                                                            "Downloading file: /d/g done", GetParam().failure}
                                                    : Texts{"Downloading file: /d/g", GetParam().failure};
    EXPECT_EQ(seen, downloads);
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/f", "1"}}));
    EXPECT_THAT(leftInHiddenFolder(b), IsEmpty());
    // A new mount tries again.
    b.restart();
    pullCalls(b);
    EXPECT_THAT(actions.take(), testing::Contains(GetParam().failure));

    // A new version is tried, and then a change of the folder's mode.
    a.write("d/g", "3");
    a.push();
    pullCalls(b);
    EXPECT_THAT(actions.take(), testing::Contains(GetParam().failure));
    rules->lift();
    touch(b.folder() / GetParam().folder);
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/f", "1"}, {"d/g", "3"}}));
}

/// A full disk: the download breaks off after its first block.
TEST_F(Refusals, ADownloadThatTheDiskBreaksOffIsReportedOnceAndNotDownloadedAgain)
{
    const std::string large(asText(randomBytes(100'000)));
    startWith({{"f", "1"}});
    refuseOn(b);
    rules->refuse(DiskRules::WriteMidway, ".kelvara");
    a.write("f", large);
    a.push();

    SyncActions actions;
    EXPECT_EQ(std::ranges::count(pullCalls(b), Call::Download), 1);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(pullCalls(b), std::vector{Call::Changes});
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, ElementsAre("Could not write to the disk: /f failed"));
    EXPECT_EQ(b.tree(), (Tree{{"f", "1"}}));
    EXPECT_THAT(leftInHiddenFolder(b), IsEmpty());

    // Once there is room, it comes down with the next retry.
    rules->lift();
    now += Simple::refusalLifetime;
    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"f", large}}));
}

TEST_F(Refusals, ADirectoryBelowAFolderThatCannotBeSearchedIsReportedOnce)
{
    startWith({{"d/e/g", "1"}});
    refuseOn(b);
    rules->refuse(DiskRules::Search, "d");
    a.write("d/e/g", "2");
    a.push();

    SyncActions actions;
    for (int round = 0; round < 3; ++round)
        pullCalls(b);
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, ElementsAre("Could not read from the disk: /d/e/ failed"));

    rules->lift();
    b.pull();
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Refusals, NamesThatTheVolumeCannotHoldAreReportedOnceAndNeverDownloaded)
{
    startWith({{"kept", "1"}});
    refuseOn(b);
    rules->refuseNamesWith(L":*?\"<>|");
    a.write({{"d/a:b", "1"}, {"e:f/g", "2"}, {"ok", "3"}});
    a.push();

    SyncActions actions;
    b.store->takeCalls();
    b.pullAll();
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, UnorderedElementsAre("The disk can't hold the name: /d/a:b failed",
                                               "The disk can't hold the name: /e:f/ failed"));
    // The listings of the root, d and e:f, and the content of ok.
    EXPECT_EQ(std::ranges::count(b.store->takeCalls(), Call::Download), 4);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(pullCalls(b), std::vector{Call::Changes});
    EXPECT_THAT(actions.take(), IsEmpty());
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"kept", "1"}, {"ok", "3"}}));

    // Nothing is deleted for what isn't here, and a new name comes down.
    EXPECT_FALSE(b.push());
    EXPECT_THAT(b.store->takeCalls(), IsEmpty());
    a.rename("d/a:b", "d/ab");
    a.push();
    b.pull();
    EXPECT_EQ(a.tree(),
              (Tree{{"d/", ""}, {"d/ab", "1"}, {"e:f/", ""}, {"e:f/g", "2"}, {"kept", "1"}, {"ok", "3"}}));
    EXPECT_EQ(b.tree(), (Tree{{"d/", ""}, {"d/ab", "1"}, {"kept", "1"}, {"ok", "3"}}));
}

TEST_F(Refusals, ANameThatNoFolderCanHoldIsReportedOncePerListing)
{
    startWith({{"d/x", "1"}});
    const auto directory = a.syncedDirectory("d");
    HighLevel::SerializableMetadata entry = directory->getChildMetadataByName(L"x");
    directory->removeChild(L"x");
    entry.name = L"back\\slash";
    const_cast<HighLevel::DirectoryMemento&>(directory->getChildren()).add(entry);
    const SettableCanSyncProvider always;
    ASSERT_EQ(directory->upload(1, always), HEC_NoError);
    directory->saveLocalState();

    SyncActions actions;
    b.pull();
    b.pull();
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, ElementsAre("The name isn't allowed: /d/back\\slash failed"));
}

/// Machine a can't read its own edit when b's version of the file comes, or b deletes it.
TEST_F(Refusals, AnEditThatCannotBeReadEndsInTheCaskelBesideTheOtherMachines)
{
    startWith({{"f", "1"}, {"g", "1"}});
    refuseOn(a);
    rules->refuse(DiskRules::Read, "f");
    rules->refuse(DiskRules::Read, "g");
    // The same size as before: only the content could tell the edit.
    a.write({{"f", "a's"}, {"g", "2"}});
    EXPECT_FALSE(a.push());
    b.write("f", "b's");
    b.remove("g");
    b.push();

    SyncActions actions;
    EXPECT_FALSE(a.pull());
    EXPECT_FALSE(a.pull());
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, UnorderedElementsAre("Could not read from the disk: /g failed"));
    EXPECT_EQ(a.tree(), (Tree{{"f", "b's"}, {"f - 1", "a's"}, {"g", "2"}}));

    rules->lift();
    touch(a.folder() / "f - 1");
    touch(a.folder() / "g");
    EXPECT_EQ(settledTree(), (Tree{{"f", "b's"}, {"f - 1", "a's"}, {"g", "2"}}));
    EXPECT_THAT(a.trash(), IsEmpty());
}

/// A host pushes and pulls in turn: what the pull was refused and what the push was refused, for one file,
/// are each reported once, and neither makes the other due.
TEST_F(Refusals, AFileThatBothPushAndPullAreRefusedSettles)
{
    startWith({{"g", "1"}});
    refuseOn(a);
    rules->refuse(DiskRules::Read, "g");
    a.write("g", "2");
    b.remove("g");
    b.push();

    SyncActions actions;
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(a.push()) << round;
        EXPECT_FALSE(a.pull()) << round;
    }
    Texts failures = actions.take();
    std::erase_if(failures, [](const std::string& text) { return !text.ends_with("failed"); });
    EXPECT_THAT(failures, ElementsAre("Could not read from the disk: /g failed",
                                      "Could not read from the disk: /g failed"));
    EXPECT_EQ(rules->reads().at("g"), 2);
}

} // namespace
} // namespace Halmora::Testing
