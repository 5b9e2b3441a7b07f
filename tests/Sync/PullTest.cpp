#include "HighLevel/ILocalLog.h"
#include "SyncTest.h"

#include <csignal>

#include <sys/resource.h>

namespace Halmora::Testing {
namespace {

using testing::IsEmpty;

using Pull = TwoMachines;

/// What the hidden folder holds besides the trash and the mark.
Tree temporaryFilesOf(const Machine& machine)
{
    Tree files = treeOf(machine.folder() / ".kelvara");
    std::erase_if(files, [](const auto& entry) { return entry.first.starts_with("Trash/"); });
    files.erase("Caskel");
    files.erase("Held");
    files.erase("Names/");
    return files;
}

TEST_F(Pull, DownloadsOnlyWhatHasChanged)
{
    startWith({{"d/f", "1"}, {"d/g", "1"}, {"e/h", "1"}});
    EXPECT_FALSE(b.pull());
    EXPECT_EQ(b.store->takeCalls(), Calls{Call::Changes});

    a.write({{"d/f", "2"}, {"e/new", "2"}});
    a.push();
    a.store->takeCalls();
    SyncActions actions;
    EXPECT_FALSE(b.pull());
    EXPECT_EQ(actions.take(), (Texts{"Downloading file: /d/f", "Downloading file: /d/f done",
                                     "Downloading directory: /e/", "Downloading directory: /e/ done",
                                     "Downloading file: /e/new", "Downloading file: /e/new done"}));

    // A machine's own changes come back to it as hints, which cost nothing.
    EXPECT_FALSE(a.pull());
    EXPECT_EQ(a.store->takeCalls(), Calls{Call::Changes});
}

TEST_F(Pull, KeepsALocalEditAsAConflictCopy)
{
    startWith({{"d/report.txt", "1"}, {"d/report - 1.txt", "taken"}, {"same", "1"}});
    a.write({{"d/report.txt", "of a"}, {"same", "2"}});
    a.push();
    b.write({{"d/report.txt", "of b"}, {"same", "2"}});

    EXPECT_TRUE(b.push());
    EXPECT_FALSE(b.pushHints());
    a.pullAll();
    EXPECT_EQ(a.tree(), (Tree{{"d/", ""},
                              {"d/report.txt", "of a"},
                              {"d/report - 1.txt", "taken"},
                              {"d/report - 2.txt", "of b"},
                              {"same", "2"}}));
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, NeverTrustsSizeAndTimeWithAFile)
{
    startWith({{"replaced", "1"}, {"deleted", "1"}, {"lookalike", "1"}});
    a.write({{"replaced", "a"}, {"lookalike", "a"}});
    a.remove("deleted");
    a.push();
    saveAgainAtOnce(b.folder() / "replaced", "b");
    saveAgainAtOnce(b.folder() / "deleted", "b");
    b.write("lookalike", "b");
    fs::last_write_time(b.folder() / "lookalike", fs::last_write_time(a.folder() / "lookalike"));

    b.pullAll();
    EXPECT_EQ(b.tree(), (Tree{{"replaced", "a"},
                              {"replaced - 1", "b"},
                              {"deleted", "b"},
                              {"lookalike", "a"},
                              {"lookalike - 1", "b"}}));
}

TEST_F(Pull, KeepsAnEditThatIsSavedDuringTheDownload)
{
    startWith({{"f", "1"}});
    a.write("f", "of a");
    a.push();
    const boost::signals2::scoped_connection save =
        syncActionSignal.connect([&](auto&, auto, auto, auto&, auto, auto&, bool finished, bool) {
            if (finished)
                b.write("f", "of b");
        });

    b.pull();
    EXPECT_EQ(b.tree(), (Tree{{"f", "of a"}, {"f - 1", "of b"}}));
}

TEST_F(Pull, MovesDeletedFilesToTheTrashAndKeepsEditedOnes)
{
    startWith({{"gone/deep/f", "1"}, {"mixed/plain", "2"}, {"mixed/edited", "3"}, {"f", "4"}});
    for (const char* path : {"gone", "mixed", "f"})
        a.remove(path);
    a.push();
    b.write("mixed/edited", "5");

    EXPECT_FALSE(b.pull());
    EXPECT_EQ(b.trash(), (Tree{{"gone/deep/f", "1"}, {"mixed/plain", "2"}, {"f", "4"}}));
    EXPECT_EQ(settledTree(), (Tree{{"mixed/", ""}, {"mixed/edited", "5"}}));
}

TEST_F(Pull, LetsAnEditWinOverADeletionInEitherOrder)
{
    startWith({{"d/f", "1"}, {"d/plain", "1"}, {"g", "1"}});
    a.write("d/f", "2");
    a.remove("g");
    a.push();
    b.remove("d");
    b.write("g", "2");

    EXPECT_TRUE(b.push());
    b.pushAllHints();
    a.pullAll();
    EXPECT_EQ(a.tree(), (Tree{{"d/", ""}, {"d/f", "2"}, {"g", "2"}}));
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, FinishesADeletionWhoseListingWasNeverUploaded)
{
    startWith({{"d/f", "1"}, {"g", "2"}});
    a.remove("d");
    a.remove("g");
    a.store->failNext(Call::Upload);
    a.push();

    EXPECT_FALSE(b.pull());
    EXPECT_THAT(b.tree(), IsEmpty());
    EXPECT_FALSE(b.push());
    EXPECT_THAT(b.syncedDirectory()->listChildren(), IsEmpty());
}

TEST_F(Pull, MovesAsideWhateverIsInTheWay)
{
    startWith({{"kept", "1"}});
    a.write({{"dir/f", "1"}, {"file", "2"}, {"link", "3"}});
    a.push();
    const TempDir outside;
    b.write({{"dir", "a file"}, {"file/g", "in a directory"}});
    fs::create_symlink(outside / "target", b.folder() / "link");

    EXPECT_FALSE(b.pull());
    EXPECT_EQ(b.tree(), (Tree{{"dir/", ""},
                              {"dir/f", "1"},
                              {"dir - 1", "a file"},
                              {"file", "2"},
                              {"file - 1/", ""},
                              {"file - 1/g", "in a directory"},
                              {"kept", "1"},
                              {"link", "3"},
                              {"link - 1", "<other>"}}));
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(Pull, LeavesWhatAFolderMovesAsideToTheNextHintedPush)
{
    startWith({{"s/", ""}, {"u/t/f", "1"}});
    a.write({{"d/f", "2"}, {"s/d/f", "3"}, {"u/t/f", "4"}});
    a.push();
    // The last of them has taken the place of a folder that this machine has synced.
    b.remove("u/t");
    b.write({{"d", "5"}, {"s/d", "6"}, {"u/t", "7"}});

    b.pullAll();
    b.pushAllHints();
    a.pullAll();
    EXPECT_EQ(a.tree(), (Tree{{"d/", ""},
                              {"d/f", "2"},
                              {"d - 1", "5"},
                              {"s/", ""},
                              {"s/d/", ""},
                              {"s/d/f", "3"},
                              {"s/d - 1", "6"},
                              {"u/", ""},
                              {"u/t/", ""},
                              {"u/t/f", "4"},
                              {"u/t - 1", "7"}}));
}

TEST_F(Pull, RestoresAllOfADirectoryWhosePlaceALinkHadTaken)
{
    startWith({{"d/changed", "1"}, {"d/sub/quiet", "1"}});
    const TempDir outside;
    fs::rename(b.folder() / "d", outside / "d");
    fs::create_symlink(outside / "d", b.folder() / "d");
    a.write("d/changed", "2");
    a.push();

    b.pullAll();
    b.remove("d - 1");
    EXPECT_EQ(settledTree(), (Tree{{"d/", ""}, {"d/changed", "2"}, {"d/sub/", ""}, {"d/sub/quiet", "1"}}));
    EXPECT_EQ(treeOf(outside / "d"), (Tree{{"changed", "1"}, {"sub/", ""}, {"sub/quiet", "1"}}));
}

TEST_F(Pull, KeepsTheModeOfAReplacedFile)
{
    startWith({{"script", "1"}});
    fs::permissions(b.folder() / "script", fs::perms::owner_all);
    a.write("script", "2");
    EXPECT_EQ(settledTree().at("script"), "2");
    EXPECT_EQ(fs::status(b.folder() / "script").permissions(), fs::perms::owner_all);
}

TEST_F(Pull, LeavesTheOldFileWholeWhenTheDownloadIsCutOrTheDiskIsFull)
{
    startWith({{"f", "old"}});
    a.write("f", asText(randomBytes(400'000)));
    a.push();

    b.store->failNext(Call::Download, {.stage = Fault::Cut});
    EXPECT_TRUE(b.pull());
    {
        // No file may grow beyond this, which leaves room for the local log.
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const rlimit full{390'000, before.rlim_max};
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        // The full disk is a refusal: it waits, rather than coming down again at every pull.
        EXPECT_FALSE(b.pull());
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
    }
    EXPECT_EQ(b.tree(), (Tree{{"f", "old"}}));
    EXPECT_THAT(temporaryFilesOf(b), IsEmpty());

    b.restart();
    EXPECT_FALSE(b.pull());
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, LearnsOfAReKeyingAlthoughTheGroupCouldNotBeDownloadedAtFirst)
{
    startWith({{"f", "1"}});
    world.addMember(L"bob@example.com", FPT_Editor);
    a.write("g", "2");
    a.push();

    b.store->failNext(Call::Download);
    EXPECT_TRUE(b.pull());
    b.pullAll();
    EXPECT_EQ(b.group->getVersionLocked(), 2u);
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, FetchesAChangeThatFollowsOneWhoseHintIsStillWaiting)
{
    startWith({{"d/f", "1"}});
    // The hint of b's own upload waits, with the ETag that b has, behind a directory that fails.
    b.write("d/f", "2");
    b.push();
    a.pullAll();
    a.write("d/new", "1");
    a.push();
    b.store->failNext(Call::Download);
    EXPECT_TRUE(b.pull());

    a.write("d/f", "3");
    a.push();
    b.pullAll();
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, TriesAChildThatNeverArrivedAgainWithTheNextListing)
{
    startWith({});
    a.write("f", "1");
    a.push();
    b.store->failNext(Call::Download, {HEC_CloudUriNeverExisted}, 1);
    EXPECT_FALSE(b.pull());

    a.write("g", "2");
    a.push();
    EXPECT_TRUE(b.pull());
    EXPECT_FALSE(b.pull());
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, ComparesEverythingWhenItsStampIsOutOfDate)
{
    startWith({{"d/changed", "1"}, {"d/deleted", "1"}});
    a.write({{"d/changed", "2"}, {"d/new/f", "2"}});
    a.remove("d/deleted");
    a.push();

    b.store->script = [](Call call) {
        return call == Call::Changes ? std::optional(Fault{HEC_CloudOutOfDate}) : std::nullopt;
    };
    b.pullAll();
    EXPECT_EQ(b.tree(), a.tree());
    EXPECT_EQ(b.profile->getLocalLog(world.groupUri)->getSetting(HighLevel::changeStampSetting), L"");
}

TEST_F(Pull, AsksForTheGroupWhenTheListOfChangesIsRefused)
{
    startWith({{"f", "1"}});
    for (const auto& [answer, logged] : {std::pair{HEC_CloudAuthenticationError, HEC_GroupInfoFiredOrDeleted},
                                         {HEC_LowLevelUnknownError, HEC_SyncInvalidCloudError}}) {
        const LogCapture log;
        b.store->failNext(Call::Changes, {answer});
        b.store->failNext(Call::Download, {HEC_CloudUriDeleted});
        EXPECT_TRUE(b.pull());
        EXPECT_TRUE(log.contains(logged));
        EXPECT_EQ(b.store->takeCalls(), (Calls{Call::Changes, Call::Download}));
    }

    b.store->failNext(Call::Changes);
    EXPECT_TRUE(b.pull());
    EXPECT_EQ(b.store->takeCalls(), Calls{Call::Changes});
    EXPECT_EQ(b.tree(), a.tree());
}

TEST_F(Pull, GivesUpOnACorruptObjectAndCallsTheCaskelBrokenWhenThatIsMalformed)
{
    startWith({{"f", "1"}});
    const Uri uri = a.syncedDirectory()->getChildUri(L"f");
    int broken = 0;
    const boost::signals2::scoped_connection count =
        groupBrokenSignal.connect([&](const Uri& group) { broken += group == world.groupUri; });

    a.write("f", "2");
    a.push();
    std::string bytes;
    std::wstring etag;
    world.blob->load(bytes, etag, a.user.email, uri.path, uri.fileID);
    bytes[bytes.size() - 10] ^= 1;
    for (const std::string& corrupt : {bytes, std::string("no packet")}) {
        EXPECT_EQ(broken, 0);
        world.blob->store(etag, a.user.email, uri.path, uri.fileID, corrupt, std::wstring(etag));
        EXPECT_FALSE(b.pull());
        EXPECT_EQ(b.tree(), (Tree{{"f", "1"}}));
    }
    EXPECT_EQ(broken, 1);
}

} // namespace
} // namespace Halmora::Testing
