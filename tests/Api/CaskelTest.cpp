/*
 * Takes Caskels, the folders shared through the service, from creation over mounting, syncing and
 * sharing to unmounting, leaving and deletion, on client machines that talk to one loopback
 * service. SetUp leaves Alice with a mounted Caskel, while kel_create_group alone makes one
 * without a mount. Mount calls are judged by their effect: tests read localState or mountPath,
 * count log records with timesLogged and look at the `.kelvara` folder on the disk. Where two
 * calls must overlap, a RequestGate holds one at the service until the other has run.
 */
#include "support/Api/ClientMachine.h"
#include "support/Api/RequestGate.h"

#include <functional>
#include <set>

namespace Halmora::Testing {
namespace {

using Loopback::Fault;
using Loopback::LoopbackService;
using testing::ElementsAre;
namespace fs = std::filesystem;

// Bob's machine is there from the start, but has no user until a test signs him up or logs in on
// it.
class Caskel : public testing::Test {
protected:
    void SetUp() override
    {
        alice.signUp("alice@example.com");
        // This mounts the Caskel at alice.folder too, which the tests of unmounting and of
        // occupied folders build on.
        caskel = alice.createCaskel("Plans");
    }

    void shareWithBob(int permission = KEL_PERMISSION_EDITOR)
    {
        bob.signUp("bob@example.com");
        alice.share(caskel, bob, permission);
    }

    // Taking the notifications removes them, so each call returns the states since the last one.
    // They aren't told apart by Caskel; tests with several mounts filter by uri themselves.
    std::vector<int> takeStates()
    {
        std::vector<int> states;
        for (const Json::Value& notification : alice.takeNotifications("caskelState"))
            states.push_back(notification["state"].asInt());
        return states;
    }

    // The machines refer to the service, so it is built before them and destroyed after them.
    LoopbackService service;
    ClientMachine alice{service};
    ClientMachine bob{service};
    std::string caskel;
};

TEST_F(Caskel, AMountNeedsAKnownCaskelAndAFolderOfItsOwn)
{
    const std::string other = alice.call("kel_create_group", "Other", "kelvara").asString();
    fs::create_directory_symlink(alice.folder, alice.disk / "Link");
    // Never created: a refused mount must not leave a folder behind, which is checked at the end.
    const std::string free = alice.disk / "Free";
    // No mount holds this folder, so its name is nobody's hidden folder yet.
    const std::string inner = alice.call("kel_create_group", "Inner", "kelvara").asString();
    // Mounted inside what would become the hidden folder of "Outer", so that the last case below
    // has something to collide with.
    alice.call("kel_mount_group", inner, alice.disk / "Outer/.kelvara");

    // The third path has a null character in the middle; cut short there, it would name the free
    // folder. The three after it are other spellings of Alice's mounted folder: doubled slashes, a
    // link, and a step into a missing folder and out again.
    const std::tuple<std::string, std::string, HalmoraErrorCode> cases[] = {
        {other, "", HEC_LPCantCreateController},
        {other, "relative", HEC_LPCantCreateController},
        {other, free + '\0' + "x", HEC_LPCantCreateController},
        {other, alice.folder.string() + "//", HEC_LPCaskelAlreadyMounted},
        {other, alice.disk / "Link", HEC_LPCaskelAlreadyMounted},
        {other, alice.disk / "Missing/../Folder", HEC_LPCaskelAlreadyMounted},
        {"kelvara:///no/such", free, HEC_GroupInfoDoesntExist},
        // The push leaves out every folder of the hidden folder's name, and a pull writes into its own.
        {other, alice.folder / ".kelvara", HEC_LPCantCreateController},
        {other, alice.folder / ".kelvara/Trash", HEC_LPCantCreateController},
        {other, alice.disk / "Link/.kelvara/Trash/New", HEC_LPCantCreateController},
        {other, alice.folder / "Sub/.Kelvara/New", HEC_LPCantCreateController},
        {other, alice.disk / "Outer", HEC_LPCantCreateController},
    };
    // A refusal is written once, and then summarised.
    std::set<HalmoraErrorCode> written;
    for (const auto& [group, path, code] : cases) {
        const int records = alice.timesLogged(code);
        alice.call("kel_mount_group", group, path);
        // insert reports whether the code is new. The empty path adds a record for
        // HEC_LPCantCreateController, and "relative", refused with the same code, adds none.
        EXPECT_EQ(alice.timesLogged(code), records + (written.insert(code).second ? 1 : 0)) << path;
        // A mount that got through is ended again, so that it can't spoil the cases after it.
        if (alice.call("kel_get_group", group)["localState"] != KEL_LOCAL_NOT_MOUNTED) {
            ADD_FAILURE() << "mounted at " << path;
            alice.call("kel_unmount_group", group);
        }
    }
    EXPECT_FALSE(fs::exists(free));
    EXPECT_FALSE(fs::exists(alice.folder / ".kelvara/Trash/New"));
    EXPECT_FALSE(fs::exists(alice.folder / "Sub"));
    EXPECT_FALSE(fs::exists(alice.disk / "Outer/.kelvara/Trash"));
    EXPECT_EQ(service.requestCount("senderror"), 0u);

    // A mount inside another mount's folder is allowed. It is the hidden folder that is closed to
    // others.
    alice.call("kel_mount_group", other, alice.folder / "Nested");
    EXPECT_EQ(alice.call("kel_get_group", other)["localState"], KEL_LOCAL_IDLE);
}

TEST_F(Caskel, TheFolderOfACaskelThatIsGoneOnAnotherMachineCanBeMountedAgainWithItsFiles)
{
    const std::string deleted = alice.call("kel_create_group", "Old", "kelvara").asString();
    const fs::path second = alice.disk / "Second";
    alice.call("kel_mount_group", deleted, second);
    alice.write("file", "left");
    writeFile(second / "file", "deleted");

    ClientMachine laptop(service);
    laptop.logIn(alice.email);
    // One Caskel is left and the other deleted, the two ways in which it can go on another
    // machine. Alice's machine learns of both from the refresh and still has the two folders with
    // their files.
    laptop.call("kel_leave_group", caskel);
    ASSERT_EQ(laptop.call("kel_delete_group", deleted), KEL_SUCCEEDED);
    alice.call("kel_rp_refresh");

    for (const auto& [gone, folder] : {std::pair(caskel, alice.folder), std::pair(deleted, second)}) {
        const std::string next = alice.call("kel_create_group", "Next", "kelvara").asString();
        alice.call("kel_mount_group", next, folder);
        EXPECT_EQ(alice.call("kel_get_group", next)["mountPath"], folder.string());
        EXPECT_EQ(alice.call("kel_get_group", gone)["localState"], KEL_LOCAL_NOT_MOUNTED);
    }
    // The old mounts gave way without a refusal, and the files in both folders are still those
    // written before.
    EXPECT_EQ(alice.timesLogged(HEC_LPCaskelAlreadyMounted), 0);
    EXPECT_EQ(alice.tree(), (Tree{{"file", "left"}}));
    EXPECT_EQ(treeOf(second), (Tree{{"file", "deleted"}}));
}

TEST_F(Caskel, AnotherProfileMayTakeAFolderOnlyOnceItsMountHasEnded)
{
    alice.write("plan", "Alice's");
    alice.push();
    // A mount of an earlier version has the mark alone, and holds its folder once the profile is loaded
    // again.
    fs::remove(alice.folder / ".kelvara/Held");
    // Loading the profile has to take the hold anew. Without it, Bob's mount below would find the
    // folder free.
    alice.call("kel_lp_init", alice.profileDir);
    bob.signUp("bob@example.com");
    const std::string bobs = bob.call("kel_create_group", "Bob's", "kelvara").asString();

    bob.call("kel_mount_group", bobs, alice.folder);
    EXPECT_EQ(bob.call("kel_get_group", bobs)["mountPath"], "");
    alice.write("more", "Alice's too");
    alice.push();
    // Bob's refused attempt must not disturb the mount that was there: Alice goes on pushing with
    // the same path and state.
    EXPECT_EQ(alice.call("kel_get_group", caskel)["mountPath"], alice.folder.string());
    EXPECT_EQ(alice.call("kel_get_group", caskel)["localState"], KEL_LOCAL_IDLE);

    alice.call("kel_unmount_group", caskel);
    bob.call("kel_mount_group", bobs, alice.folder);
    EXPECT_EQ(bob.call("kel_get_group", bobs)["mountPath"], alice.folder.string());
}

TEST_F(Caskel, NoProfileMountsInOrAroundAnotherOnesHiddenFolder)
{
    ClientMachine dave(service);
    dave.signUp("dave@example.com");
    const std::string first = dave.call("kel_create_group", "First", "kelvara").asString();
    const std::string second = dave.call("kel_create_group", "Second", "kelvara").asString();
    // An empty path means that the group isn't mounted, so it tells a refusal from a success.
    const auto mountPath = [](ClientMachine& machine, const std::string& group) {
        return machine.call("kel_get_group", group)["mountPath"].asString();
    };

    // Alice's mark names her folder's hidden folder, in every spelling, whoever mounts there.
    const fs::path hidden = alice.folder / ".kelvara";
    for (const fs::path& path :
         {hidden / "y", hidden, alice.folder / ".KELVARA/y", alice.folder / ".Kelvara"}) {
        dave.call("kel_mount_group", first, path);
        EXPECT_EQ(mountPath(dave, first), "") << path;
    }
    // The link lies on Dave's own disk. Only the resolved path shows that it leads into Alice's
    // hidden folder.
    fs::create_directory_symlink(alice.folder, dave.disk / "Link");
    dave.call("kel_mount_group", first, dave.disk / "Link/.kelvara/Trash");
    EXPECT_EQ(mountPath(dave, first), "");
    // A refused mount at the hidden folder itself must not have put a hidden folder of its own
    // there.
    EXPECT_FALSE(fs::exists(hidden / ".kelvara"));

    // Nor may a folder be mounted whose own hidden folder holds another profile's mount.
    dave.call("kel_mount_group", first, alice.disk / "Outer/.kelvara");
    // Deeper, and in another spelling than "Outer": the search for foreign mounts can't stop at
    // the hidden folder itself or at one way of writing its name.
    dave.call("kel_mount_group", second, alice.disk / "Deep/.Kelvara/below/y");
    // The refusals below prove something only if both of these mounts stand.
    ASSERT_NE(mountPath(dave, first), "");
    ASSERT_NE(mountPath(dave, second), "");
    const std::string other = alice.call("kel_create_group", "Other", "kelvara").asString();
    for (const fs::path& path : {alice.disk / "Outer", alice.disk / "Deep"}) {
        alice.call("kel_mount_group", other, path);
        EXPECT_EQ(mountPath(alice, other), "") << path;
    }
    // Once that mount has ended, the folder around it is free.
    dave.call("kel_unmount_group", first);
    alice.call("kel_mount_group", other, alice.disk / "Outer");
    EXPECT_EQ(mountPath(alice, other), (alice.disk / "Outer").string());
}

TEST_F(Caskel, AHoldThatNoMountStandsBehindGivesWay)
{
    const std::string next = alice.call("kel_create_group", "Next", "kelvara").asString();
    bob.signUp("bob@example.com");
    const std::string bobs = bob.call("kel_create_group", "Bob's", "kelvara").asString();
    const auto mountPath = [](ClientMachine& machine, const std::string& group) {
        return machine.call("kel_get_group", group)["mountPath"].asString();
    };

    // The folder is away while the mount ends. Once it is back, the next push releases the hold.
    const fs::path away = alice.disk / "Away";
    const fs::path second = alice.disk / "Second";
    alice.call("kel_mount_group", next, second);
    // With the folder out of reach, the unmount can't delete the hold in it, and the file comes
    // back together with the folder.
    fs::rename(alice.folder, away);
    alice.call("kel_unmount_group", caskel);
    fs::rename(away, alice.folder);
    ASSERT_TRUE(fs::exists(alice.folder / ".kelvara/Held"));
    // A push of the other mount is enough to clear up here, which is why "Next" was mounted.
    alice.call("kel_push", second);
    EXPECT_FALSE(fs::exists(alice.folder / ".kelvara/Held"));
    alice.call("kel_unmount_group", next);

    // It comes back after a restart: this profile releases its hold when it next starts, so that another
    // profile may have the folder.
    alice.call("kel_mount_group", caskel, alice.folder);
    fs::rename(alice.folder, away);
    alice.call("kel_unmount_group", caskel);
    // The folder is still away during this restart, so the hold outlasts it. The second restart
    // finds the folder and releases the hold.
    alice.restart();
    fs::rename(away, alice.folder);
    ASSERT_TRUE(fs::exists(alice.folder / ".kelvara/Held"));
    alice.restart();
    EXPECT_FALSE(fs::exists(alice.folder / ".kelvara/Held"));
    bob.call("kel_mount_group", bobs, alice.folder);
    EXPECT_EQ(mountPath(bob, bobs), alice.folder.string());

    // A crash before the hold was released leaves it, and this profile knows it for its own.
    bob.call("kel_unmount_group", bobs);
    alice.call("kel_mount_group", caskel, alice.folder);
    // Kept while the mount stands and written back after the unmount, which leaves the files as a
    // crash in between would.
    const std::string hold = readFile(alice.folder / ".kelvara/Held");
    alice.call("kel_unmount_group", caskel);
    writeFile(alice.folder / ".kelvara/Held", hold);
    bob.call("kel_mount_group", bobs, alice.folder);
    EXPECT_EQ(mountPath(bob, bobs), "");
    // The same hold that has just turned Bob away lets Alice mount another Caskel, because it is
    // her profile's.
    alice.call("kel_mount_group", next, alice.folder);
    EXPECT_EQ(mountPath(alice, next), alice.folder.string());
}

TEST_F(Caskel, AMountOrUnmountThatCantBeSavedIsReportedAndUndone)
{
    const std::string other = alice.call("kel_create_group", "Other", "kelvara").asString();
    const fs::path profile = alice.profileDir;
    // A directory in the file's place refuses every write, also root's.
    const auto block = [&](const std::string& name) {
        fs::rename(profile / name, profile / (name + ".kept"));
        // The directory has a child, so that a plain remove of the name fails too.
        fs::create_directories(profile / name / "in the way");
    };
    const auto unblock = [&](const std::string& name) {
        fs::remove_all(profile / name);
        fs::rename(profile / (name + ".kept"), profile / name);
    };
    block("profile.local");
    block("profile.roaming");
    const std::size_t reports = service.requestCount("senderror");

    alice.call("kel_unmount_group", caskel);
    // The unmount couldn't be written down, so the mount goes on and keeps its hold. The new mount
    // below is taken back in the same way, and its hold with it.
    EXPECT_EQ(alice.call("kel_get_group", caskel)["localState"], KEL_LOCAL_IDLE);
    EXPECT_TRUE(fs::exists(alice.folder / ".kelvara/Held"));
    alice.call("kel_mount_group", other, alice.disk / "Other");
    EXPECT_EQ(alice.call("kel_get_group", other)["mountPath"], "");
    EXPECT_FALSE(fs::exists(alice.disk / "Other/.kelvara/Held"));
    alice.call("kel_lp_save");
    alice.call("kel_rp_save");
    alice.call("kel_rp_refresh");
    // One report for each of the five calls that had to save: unmount, mount, the two saves and
    // the refresh.
    EXPECT_EQ(service.requestCount("senderror"), reports + 5);

    // What the files say after a restart is what the calls left.
    unblock("profile.local");
    unblock("profile.roaming");
    alice.write("file", "still synced");
    EXPECT_EQ(alice.push(), KEL_PUSH_NOTHING_PENDING);
    alice.restart();
    EXPECT_EQ(alice.call("kel_get_group", caskel)["mountPath"], alice.folder.string());
    EXPECT_EQ(alice.call("kel_get_group", other)["mountPath"], "");
}

TEST_F(Caskel, KeepsItsLocalIdThroughAMergeOfTheProfile)
{
    const Json::Value id = alice.call("kel_get_group", caskel)["localId"];
    ClientMachine laptop(service);
    laptop.logIn(alice.email);
    laptop.createCaskel("Other");
    alice.call("kel_rp_refresh");

    // Asserted first: the same id would mean nothing if the laptop's Caskel hadn't been merged in.
    ASSERT_EQ(alice.call("kel_get_groups").size(), 2u);
    EXPECT_EQ(alice.call("kel_get_group", caskel)["localId"], id);
}

TEST_F(Caskel, AFolderThatHasVanishedIsUnmountedAndDeletesNothing)
{
    // These are the states of the mount in SetUp. Taking them here keeps them out of the next
    // comparison.
    EXPECT_THAT(takeStates(), ElementsAre(KEL_LOCAL_MOUNTING, KEL_LOCAL_IDLE));
    shareWithBob();
    alice.write("file", "content");
    alice.push();
    bob.pull();
    // A first push fetches the top folder's listing before it writes it.
    EXPECT_THAT(takeStates(), ElementsAre(KEL_LOCAL_CHECKING_FOR_CHANGES, KEL_LOCAL_DOWNLOADING,
                                          KEL_LOCAL_IDLE, KEL_LOCAL_UPLOADING, KEL_LOCAL_IDLE));

    const fs::path volume = alice.disk / "Volume";
    for (const bool leavesAStrayFile : {false, true}) {
        SCOPED_TRACE(leavesAStrayFile ? "a stray file on the mount point" : "no mount point");
        // Moving the folder aside acts like a volume that is no longer attached. In the second
        // round a folder stands in its place, but without the hidden folder that marks a mount.
        fs::rename(alice.folder, volume);
        if (leavesAStrayFile)
            alice.write("stray", "not the Caskel's");
        alice.restart();
        takeStates();
        const std::size_t requests = service.requestCount();
        EXPECT_EQ(alice.push(), KEL_PUSH_NOTHING_PENDING);
        EXPECT_THAT(takeStates(), ElementsAre(KEL_LOCAL_UNMOUNTING, KEL_LOCAL_NOT_MOUNTED));
        // Had the push taken the missing files for deleted ones, it would have had to tell the
        // service.
        EXPECT_EQ(service.requestCount(), requests);
        EXPECT_FALSE(fs::exists(alice.folder / ".kelvara"));

        // Clears away the stray folder of the second round, so that the name is free for the
        // volume to come back to.
        fs::remove_all(alice.folder);
        fs::rename(volume, alice.folder);
        alice.mount(caskel);
        alice.pull();
        bob.pull();
        // Both machines still have the file, so the empty mount point was never taken for a
        // deletion.
        EXPECT_EQ(alice.tree(), (Tree{{"file", "content"}}));
        EXPECT_EQ(bob.tree(), alice.tree());
    }
}

TEST_F(Caskel, NoMountUploadsTheProfileDirectory)
{
    shareWithBob();
    const std::string other = alice.call("kel_create_group", "Other", "kelvara").asString();
    alice.share(other, bob);
    alice.write("file", "content");

    // A mount that would hold the profile directory is refused, and so is one that holds it once it is loaded
    // from elsewhere.
    const fs::path home = fs::path(alice.profileDir).parent_path().parent_path();
    alice.call("kel_mount_group", other, home);
    EXPECT_EQ(alice.call("kel_get_group", other)["mountPath"], "");
    // With a copy of the profile inside the mounted folder, the same mount becomes one that would
    // upload the profile it was loaded from.
    fs::copy(alice.profileDir, alice.folder / "Profile", fs::copy_options::recursive);
    alice.call("kel_lp_init", (alice.folder / "Profile/").string());
    // One record for the refused mount of "Other" and one for the mount that was dropped while the
    // profile loaded.
    EXPECT_EQ(alice.timesLogged(HEC_LPCantCreateController), 2);
    EXPECT_EQ(alice.call("kel_get_group", caskel)["mountPath"], "");
    alice.call("kel_init_groups");
    EXPECT_EQ(alice.push(), KEL_PUSH_NOTHING_PENDING);
    EXPECT_EQ(alice.call("kel_push", home).asInt(), KEL_PUSH_NOTHING_PENDING);

    // Bob is a member of both Caskels, so anything that either folder had uploaded would arrive
    // here.
    bob.call("kel_mount_group", other, bob.disk / "Other");
    bob.pull();
    bob.call("kel_pull", bob.disk / "Other");
    EXPECT_EQ(bob.tree(), Tree{});
    EXPECT_EQ(treeOf(bob.disk / "Other"), Tree{});
}

TEST_F(Caskel, AMountDoesntBringBackAnothersVanishedFolderWithoutItsFiles)
{
    const std::string other = alice.call("kel_create_group", "Other", "kelvara").asString();
    alice.write("file", "content");
    alice.push();
    fs::remove_all(alice.folder);

    // The first path is the vanished folder itself in another spelling. The second lies inside it,
    // so creating it would bring back its parent, empty.
    for (const fs::path& folder : {alice.disk / "Missing/../Folder", alice.folder / "Nested"}) {
        alice.call("kel_mount_group", other, folder);
        EXPECT_EQ(alice.call("kel_get_group", other)["localState"], KEL_LOCAL_NOT_MOUNTED) << folder;
    }
    EXPECT_EQ(alice.timesLogged(HEC_LPCantCreateController), 1);
    // If an empty folder had come back, this push would report "file" as deleted. A second machine
    // of Alice's then shows that it is still there.
    alice.push();

    bob.logIn(alice.email);
    bob.mount(caskel);
    bob.pull();
    EXPECT_TRUE(bob.tree().contains("file"));
}

TEST_F(Caskel, LoadingTheLocalProfileAgainDeletesNothingAlsoWhenItsFileWasLost)
{
    alice.call("kel_lp_init", alice.profileDir);
    alice.write("file", "content");
    alice.push();

    // With the local profile goes the record of what was synced, and with the folder go the files.
    // The empty folder that is mounted next must not count as one whose files were deleted.
    fs::remove(alice.profileDir + "profile.local");
    fs::remove_all(alice.folder);
    alice.call("kel_lp_init", alice.profileDir);
    alice.call("kel_init_groups");
    alice.mount(caskel);
    // Pushing comes before pulling on purpose: after a pull the files would be back, and a wrong
    // deletion could no longer show.
    alice.push();
    alice.pull();

    ClientMachine laptop(service);
    laptop.logIn(alice.email);
    laptop.mount(caskel);
    laptop.pull();
    EXPECT_EQ(laptop.tree(), (Tree{{"file", "content"}}));
    EXPECT_EQ(alice.tree(), laptop.tree());
}

TEST_F(Caskel, APushSaysWhenAnotherIsDue)
{
    alice.write("first", "1");
    RequestGate gate(service, "uploadfile");
    std::future<Json::Value> push = alice.begin("kel_push", alice.folder);
    // From here the push is waiting at the service, so the hints below arrive while it runs.
    ASSERT_TRUE(gate.waitForRequest());

    // A name that isn't Unicode must not cost the other hints their turn.
    Json::Value hints;
    hints.append((alice.folder / "\xED\xB2\x80").string());
    hints.append((alice.folder / "second").string());
    alice.write("second", "2");
    alice.call("kel_add_push_hints", hints);
    gate.open();

    // The second file was hinted too late for this push, which asks for another. kel_push_hints
    // then uploads it and finds nothing left over.
    EXPECT_EQ(push.get(), KEL_PUSH_AGAIN);
    EXPECT_EQ(alice.call("kel_push_hints", alice.folder), KEL_PUSH_NOTHING_PENDING);
}

TEST_F(Caskel, IsListedWhileItIsBeingMadeAndNotWhenThatFails)
{
    service.fail("createshare", Fault::error("ContainerQuotaReached"));
    RequestGate gate(service, "createshare");
    std::future<Json::Value> creation = alice.begin("kel_create_group", "Other", "kelvara");
    ASSERT_TRUE(gate.waitForRequest());

    // Read while the gate still holds the request. The second entry is the Caskel in the making,
    // since "Plans" was there first.
    const Json::Value listed = alice.call("kel_get_groups")[1];
    EXPECT_EQ(listed["name"], "Other");
    EXPECT_EQ(listed["status"], KEL_GROUP_CREATING);
    gate.open();

    EXPECT_TRUE(creation.get().isNull());
    EXPECT_EQ(alice.call("kel_get_groups").size(), 1u);
    EXPECT_EQ(alice.call("kel_get_group", "kelvara:///no/such")["name"], "Not found");
}

TEST_F(Caskel, AChangeOfMembersThatCanNeverWorkIsNotQueued)
{
    const std::size_t requests = service.requestCount();
    // The permissions used here run from reader (1) to owner (4), so 0 and 5 lie just outside on
    // either side.
    for (const int unknown : {0, 5}) {
        EXPECT_EQ(alice.invite(caskel, "bob@example.com", unknown), KEL_FAILED);
        EXPECT_EQ(alice.call("kel_change_permission", caskel, userPermission("bob@example.com", unknown)),
                  KEL_FAILED);
    }
    // Nobody can be made the owner.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(alice.invite(caskel, "bob@example.com", KEL_PERMISSION_OWNER), KEL_FAILED);
        EXPECT_EQ(alice.call("kel_change_permission", caskel,
                             userPermission("bob@example.com", KEL_PERMISSION_OWNER)),
                  KEL_FAILED);
    }
    // Alice's own address, in another spelling.
    EXPECT_EQ(alice.call("kel_remove_user", caskel, "Alice@example.com"), KEL_FAILED);
    EXPECT_EQ(alice.call("kel_remove_user", "kelvara:///no/such", "bob@example.com"), KEL_FAILED);
    EXPECT_EQ(alice.invite("kelvara:///no/such", "bob@example.com", KEL_PERMISSION_READER), KEL_FAILED);

    // The refusals are decided on the machine alone, so a change that can't work never reaches the
    // service or its queue.
    EXPECT_EQ(service.requestCount(), requests);
    // Once for each call, as refusals are.
    EXPECT_EQ(alice.timesLogged(HEC_UserIdentityEntryCantAddOwner), 2);
    // Four refusals, two values through two calls, make two records.
    EXPECT_EQ(alice.timesLogged(HEC_UserIdentityEntryUnknownPermission), 2);
    EXPECT_EQ(alice.timesLogged(HEC_GroupInfoCannotDeleteYourself), 1);
    EXPECT_EQ(alice.timesLogged(HEC_GroupInfoDoesntExist), 1);
}

TEST_F(Caskel, ARefusedArgumentIsLoggedOnceAndNeverReported)
{
    const std::string other = alice.call("kel_create_group", "Other", "kelvara").asString();
    // The core appends the names of its files to the profile directory.
    const fs::path withoutSeparator = alice.disk / "Profile";
    // Repeated, so that a refusal logged each time would show as three records instead of one.
    for (int round = 0; round < 3; ++round) {
        alice.call("kel_lp_init", withoutSeparator);
        EXPECT_EQ(
            alice.call("kel_rp_load_with_password", withoutSeparator, alice.email, ClientMachine::password),
            KEL_USER_ERROR);
        EXPECT_EQ(alice.invite(caskel, alice.email, KEL_PERMISSION_READER), KEL_FAILED);
        EXPECT_EQ(alice.invite(caskel, " Alice@Example.com", KEL_PERMISSION_EDITOR), KEL_FAILED);
        alice.call("kel_mount_group", caskel, "relative/folder");
        // A folder inside the profile directory is refused as well, just as one that contains it
        // is.
        alice.call("kel_mount_group", other, alice.profileDir + "Inside");
    }

    EXPECT_EQ(service.requestCount("senderror"), 0u);
    // One record each for kel_lp_init and kel_rp_load_with_password, although each was refused
    // three times.
    EXPECT_EQ(alice.timesLogged(HEC_NotPermittedOperation), 2);
    EXPECT_EQ(alice.timesLogged(HEC_GroupInfoUserAlreadyExists), 1);
    EXPECT_EQ(alice.timesLogged(HEC_LPCantCreateController), 1);
    // Inviting the owner as a reader or an editor hasn't changed the permission she has.
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4");
    EXPECT_EQ(alice.call("kel_get_group", caskel)["status"], KEL_GROUP_READY);
    EXPECT_EQ(alice.call("kel_get_group", other)["localState"], KEL_LOCAL_NOT_MOUNTED);
}

TEST_F(Caskel, SaysOnceForEachWayThatItsMountEnds)
{
    // One way to end a mount: the mounted Caskel and its folder, the request that ends it, and the
    // state that it must end in.
    struct Ending {
        std::string caskel;
        fs::path folder;
        Json::Value request;
        int state;
    };
    // Makes and mounts a Caskel, and leaves request and state for the caller to fill in.
    const auto mounted = [&](const std::string& name) -> Ending {
        const std::string uri = alice.call("kel_create_group", name, "kelvara").asString();
        alice.call("kel_mount_group", uri, alice.disk / name);
        return {uri, alice.disk / name};
    };
    // Taking the notifications removes those of the other Caskels too, which is fine here because
    // each ending is looked at by itself.
    const auto statesOf = [&](const std::string& uri) {
        std::vector<int> states;
        for (const Json::Value& notification : alice.takeNotifications("caskelState")) {
            if (notification["uri"] == uri)
                states.push_back(notification["state"].asInt());
        }
        return states;
    };

    // The Caskels of the first pass are gone for good by the second, so that one makes new ones
    // under other names.
    for (const bool meetsAPush : {false, true}) {
        SCOPED_TRACE(meetsAPush ? "while a push is at the service" : "while nothing syncs");
        Ending left = mounted(meetsAPush ? "Left2" : "Left");
        left.request = HostProcess::request("kel_leave_group", left.caskel);
        left.state = KEL_LOCAL_NOT_MOUNTED;
        Ending deleted = mounted(meetsAPush ? "Deleted2" : "Deleted");
        deleted.request = HostProcess::request("kel_delete_group", deleted.caskel);
        deleted.state = KEL_LOCAL_NOT_MOUNTED;
        const Ending stopped{caskel, alice.folder, HostProcess::request("kel_core_dispose"),
                             KEL_LOCAL_STOPPED};

        // kel_core_dispose has to come last, as it stops the core that the other two endings need.
        // The restart after the loop starts it again for the next pass.
        for (const Ending& ending : {left, deleted, stopped}) {
            SCOPED_TRACE(ending.request["name"].asString());
            writeFile(ending.folder / "file", meetsAPush ? "2" : "1");
            alice.host->takeNotifications();
            if (meetsAPush) {
                // The push has its say as it ends, which mustn't bring the mount back.
                RequestGate gate(service, "uploadfile");
                std::future<Json::Value> push = alice.begin("kel_push", ending.folder);
                ASSERT_TRUE(gate.waitForRequest());
                // Answered while the push is still held at the service: ending a mount doesn't
                // wait for a push that is under way.
                alice.host->send(ending.request).get();
                gate.open();
                push.get();
            } else {
                alice.host->send(ending.request).get();
            }
            const std::vector<int> states = statesOf(ending.caskel);
            ASSERT_FALSE(states.empty());
            // The final state comes exactly once and nothing follows it, so a host that shows the
            // latest notification is right.
            EXPECT_EQ(std::ranges::count(states, ending.state), 1) << testing::PrintToString(states);
            EXPECT_EQ(states.back(), ending.state);
            EXPECT_EQ(alice.call("kel_get_group", ending.caskel)["localState"], ending.state);
        }
        alice.restart();
    }
}

TEST_F(Caskel, AnEndThatAnotherCallHasTakenIsOnlyARefusal)
{
    const std::string left = alice.call("kel_create_group", "Left", "kelvara").asString();
    const std::string deleted = alice.call("kel_create_group", "Deleted", "kelvara").asString();
    // The first round ends the three Caskels' mounts or entries. The two after it can only be
    // refused.
    for (int round = 0; round < 3; ++round) {
        alice.call("kel_unmount_group", caskel);
        alice.call("kel_leave_group", left);
        EXPECT_EQ(alice.call("kel_delete_group", deleted), round == 0 ? KEL_SUCCEEDED : KEL_FAILED);
    }
    // Two refused unmounts make one record.
    EXPECT_EQ(alice.timesLogged(HEC_LPCaskelAlreadyUnmounted), 1);
    // Once for each call.
    EXPECT_EQ(alice.timesLogged(HEC_GroupInfoDoesntExist), 2);

    // Of the calls that find the folder gone, one unmounts it and the others say nothing.
    alice.mount(caskel);
    takeStates();
    // Several calls keep looking at the same folder, so that more than one may notice its loss at
    // the same time.
    std::vector<std::future<Json::Value>> callers;
    for (int caller = 0; caller < 6; ++caller)
        callers.push_back(alice.begin("keepCalling", HostProcess::request("kel_push_hints", alice.folder)));
    // Waits until the callers are well under way, so that the folder vanishes in the midst of
    // their calls.
    alice.call("waitForRounds", 1000);
    fs::remove_all(alice.folder);
    // Polls a limited number of times, so that a mount which never ends fails the test instead of
    // hanging it.
    for (int check = 0;
         check < 1000 && alice.call("kel_get_group", caskel)["localState"] != KEL_LOCAL_NOT_MOUNTED;
         ++check) {
    }
    // The callers go on until they are told to stop, so waiting for them before this would never
    // end.
    alice.call("stopCalling");
    for (std::future<Json::Value>& caller : callers)
        caller.get();
    // One pair of states for one unmount. A second caller that unmounted as well would add
    // another, or a new log record below.
    EXPECT_THAT(takeStates(), ElementsAre(KEL_LOCAL_UNMOUNTING, KEL_LOCAL_NOT_MOUNTED));
    EXPECT_EQ(service.requestCount("senderror"), 0u);
    EXPECT_EQ(alice.timesLogged(HEC_LPCaskelAlreadyUnmounted), 1);
}

TEST_F(Caskel, TakesNoMountWhileItsDeletionWaitsAtTheService)
{
    const std::string kept = alice.call("kel_create_group", "Kept", "kelvara").asString();
    // Without `always` the fault is used up by the first deletion, so "Kept" has to come first in
    // the list. The second deletion goes through.
    service.fail("deleteshare", Fault::error("Forbidden"));
    for (const auto& [uri, folder] :
         {std::pair(kept, alice.disk / "Kept"), std::pair(caskel, alice.disk / "Gone")}) {
        const bool isRefused = uri == kept;
        SCOPED_TRACE(isRefused ? "a deletion that the service refuses" : "a deletion");
        RequestGate gate(service, "deleteshare");
        std::future<Json::Value> deletion = alice.begin("kel_delete_group", uri);
        ASSERT_TRUE(gate.waitForRequest());
        // Sent while the deletion waits. Accepted, it would leave a mount of a Caskel that may be
        // gone a moment later.
        alice.call("kel_mount_group", uri, folder);
        // Another end of it is under way.
        alice.call("kel_leave_group", uri);
        EXPECT_EQ(alice.call("kel_delete_group", uri), KEL_FAILED);
        gate.open();
        // The outcome belongs to the first call. The mount, the leave and the second deletion in
        // between haven't changed it.
        EXPECT_EQ(deletion.get(), isRefused ? KEL_FAILED : KEL_SUCCEEDED);
        EXPECT_EQ(alice.call("kel_get_group", uri)["localState"], KEL_LOCAL_NOT_MOUNTED);
        EXPECT_EQ(alice.call("kel_push", folder), KEL_PUSH_NOTHING_PENDING);
        alice.call("kel_pull", folder);
    }
    EXPECT_EQ(service.requestCount("senderror"), 0u);

    // A deletion that the service refused must not leave the Caskel closed: it is ready and can be
    // mounted again.
    EXPECT_EQ(alice.call("kel_get_group", kept)["status"], KEL_GROUP_READY);
    alice.call("kel_mount_group", kept, alice.disk / "Kept");
    EXPECT_EQ(alice.call("kel_get_group", kept)["localState"], KEL_LOCAL_IDLE);
}

TEST_F(Caskel, AHostIsToldTheStateOfEachMountThatANewLocalProfileBrings)
{
    // What a host would display if it went by the notifications alone. It starts as idle because
    // SetUp has mounted the Caskel.
    int shown = KEL_LOCAL_IDLE;
    const auto follow = [&] {
        for (const Json::Value& notification : alice.takeNotifications("caskelState")) {
            if (notification["uri"] == caskel)
                shown = notification["state"].asInt();
        }
    };
    alice.host->takeNotifications();

    // Loading the roaming profile stops the mounts of the old session, and the host has to hear of
    // that before the local profile brings them back or doesn't.
    const auto logInAgain = [&](bool losesTheFile) {
        alice.call("kel_rp_load_with_password", alice.profileDir, alice.email, ClientMachine::password);
        follow();
        EXPECT_EQ(shown, KEL_LOCAL_STOPPED);
        if (losesTheFile)
            fs::remove(alice.profileDir + "profile.local");
        alice.call("kel_lp_init", alice.profileDir);
        alice.call("kel_init_groups");
    };
    // The steps build on one another. The third loses the file that records the mount, so the
    // fourth has to mount again before it can lose one.
    const std::pair<std::string, std::function<void()>> steps[] = {
        {"the same profile loaded again", [&] { alice.call("kel_lp_init", alice.profileDir); }},
        {"a log-in again", [&] { logInAgain(false); }},
        {"a log-in again that finds the file lost", [&] { logInAgain(true); }},
        {"a profile whose file was lost",
         [&] {
             alice.mount(caskel);
             fs::remove(alice.profileDir + "profile.local");
             alice.call("kel_lp_init", alice.profileDir);
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        follow();
        // Compares the display with the core's own answer. A state that changed without a
        // notification would show here.
        EXPECT_EQ(shown, alice.call("kel_get_group", caskel)["localState"].asInt());
    }
    // The last step lost the local profile, so there is no mount left.
    EXPECT_EQ(shown, KEL_LOCAL_NOT_MOUNTED);
}

TEST_F(Caskel, AMemberIsToldWhatHeMayNotDo)
{
    shareWithBob();
    EXPECT_EQ(bob.call("kel_remove_user", caskel, alice.email), KEL_FAILED);
    EXPECT_EQ(bob.call("kel_change_permission", caskel, userPermission(alice.email, KEL_PERMISSION_READER)),
              KEL_FAILED);
    EXPECT_EQ(bob.invite(caskel, "carol@example.com", KEL_PERMISSION_READER), KEL_FAILED);
    EXPECT_EQ(bob.call("kel_delete_group", caskel), KEL_FAILED);

    // Bob is an editor (2). None of his refused calls has changed the list, and the refused
    // deletion hasn't ended his mount.
    EXPECT_EQ(bob.members(caskel), "alice@example.com 4, bob@example.com 2");
    EXPECT_EQ(bob.call("kel_get_group", caskel)["localState"], KEL_LOCAL_IDLE);
}

TEST_F(Caskel, ARemovalIsNeverLostBehindAnotherChangeForThatMember)
{
    shareWithBob();
    // With each request dropped, neither the change of permission nor the removal gets through,
    // and both calls report a failure.
    service.failWhen([](const Loopback::Request&) { return true; }, Fault::dropBefore(),
                     LoopbackService::always);
    EXPECT_EQ(alice.call("kel_change_permission", caskel, userPermission(bob.email, KEL_PERMISSION_READER)),
              KEL_FAILED);
    EXPECT_EQ(alice.call("kel_remove_user", caskel, bob.email), KEL_FAILED);
    EXPECT_EQ(alice.call("kel_handle_messages"), KEL_MESSAGES_NETWORK_ERROR);

    service.clearFaults();
    // If the earlier change had taken the removal's place, Bob would still be listed, as a reader.
    EXPECT_EQ(alice.call("kel_remove_user", caskel, bob.email), KEL_SUCCEEDED);
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4");
}

TEST_F(Caskel, ARemovalOfSomeoneWhomTheCaskelDoesntListFailsAndQueuesNothing)
{
    shareWithBob();
    ASSERT_EQ(alice.invite(caskel, "carol@example.com", KEL_PERMISSION_READER), KEL_SUCCEEDED);
    const std::size_t uploads = service.requestCount("uploadfile");
    // The first address is one letter off Bob's. Carol is invited but hasn't joined, so she can't
    // be removed as a member either.
    for (const char* nobody : {"bobb@example.com", "carol@example.com"})
        EXPECT_EQ(alice.call("kel_remove_user", caskel, nobody), KEL_FAILED) << nobody;
    // No upload means that the list of members wasn't written again for somebody who isn't on it.
    EXPECT_EQ(service.requestCount("uploadfile"), uploads);
    EXPECT_EQ(alice.timesLogged(HEC_GroupInfoUserNotFound), 2);

    // Nothing waits that a later run could fail on, and the address is taken as the other paths take it.
    EXPECT_EQ(alice.call("kel_handle_messages"), KEL_MESSAGES_DONE);
    // Bob's address with a capital letter and with spaces around it that aren't the ASCII one.
    EXPECT_EQ(alice.call("kel_remove_user", caskel, "\u3000Bob@example.com\u00A0"), KEL_SUCCEEDED);
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4, carol@example.com 1?");
}

TEST_F(Caskel, ARemovalWhoseUploadLostItsAnswerEndsQuietlyWhenRepeated)
{
    shareWithBob();
    // The service stores the upload and only the answer is lost. The call has to report a failure
    // although Bob is already off the list.
    service.failWhen([](const Loopback::Request& request) { return request.call == "uploadfile"; },
                     Fault::dropAfter(), LoopbackService::always);
    EXPECT_EQ(alice.call("kel_remove_user", caskel, bob.email), KEL_FAILED);

    service.clearFaults();
    EXPECT_EQ(alice.call("kel_remove_user", caskel, bob.email), KEL_SUCCEEDED);
    EXPECT_EQ(alice.members(caskel), "alice@example.com 4");
    // The repeated call finds Bob gone and takes that for its own success, not for an unknown
    // member.
    EXPECT_EQ(alice.timesLogged(HEC_GroupInfoUserNotFound), 0);
}

} // namespace
} // namespace Halmora::Testing

namespace Halmora::Testing {
namespace {

TEST_F(Caskel, CatchesUpOnAHistoryLongerThanAnyReplyHeldByDownloadingOnlyWhatChanged)
{
    shareWithBob();
    for (int i = 0; i < 20; ++i)
        alice.write("file" + std::to_string(i), "1");
    alice.push();
    bob.pull();
    // Edited after Bob's pull, so this is the one file that he lacks.
    alice.write("file7", "2");
    alice.push();

    // The Caskel's other changes since Bob's stamp, some 14 MiB: objects that he no longer needs to fetch.
    std::string older;
    for (int i = 0; i < 300'000; ++i)
        older += R"({"ETag":"1","FileName":"gone)" + std::to_string(i) + R"(","ShareName":"elsewhere"},)";
    // The text is captured by value, because the service keeps the fault for later requests.
    service.fail("getchanges", Fault::alter([older](Loopback::Reply& reply) {
                     const std::string list = R"("ChangedFiles":[)";
                     const std::size_t at = reply.body.find(list) + list.size();
                     // Inserted at the front of the list, where the comma after each entry joins
                     // it to the next. If the list is empty, the closing bracket follows at once
                     // and the last comma has to go.
                     reply.body.insert(at, reply.body[at] == ']' ? older.substr(0, older.size() - 1) : older);
                 }),
                 LoopbackService::always);
    // Counts the downloads of one piece of work as a difference, since the service's counter runs
    // on through the whole test.
    const auto downloadsDuring = [&](const std::function<void()>& work) {
        const std::size_t before = service.requestCount("downloadfile");
        work();
        return service.requestCount("downloadfile") - before;
    };

    // Only the edited file comes, and the next pull goes on from the service's stamp.
    EXPECT_EQ(downloadsDuring([&] { bob.pull(); }), 1u);
    EXPECT_EQ(bob.tree(), alice.tree());
    // Nothing has changed since. A download here would mean that the long reply was gone through
    // without moving Bob's stamp on.
    EXPECT_EQ(downloadsDuring([&] { bob.pull(); }), 0u);
}

} // namespace
} // namespace Halmora::Testing
