#include "HighLevel/ILocalLog.h"
#include "SyncTest.h"
#include "Util/ASN1/Record.h"
#include "Util/ScopeGuard.h"
#include "Util/Threads/PriorityThreadPool.h"

#include <boost/thread/thread.hpp>

#include <functional>
#include <future>
#include <list>

#include <sys/mount.h>
#include <sys/stat.h>

namespace Halmora::Testing {
namespace {

using Simple::SimpleLocalProfile;
using States = std::vector<CaskelLocalState>;
using enum CaskelLocalState;

class LocalProfile : public testing::Test {
protected:
    std::unique_ptr<SimpleLocalProfile> open(char key = 'k',
                                             const std::wstring& directory = L"app/users/alice/")
    {
        auto opened = std::make_unique<SimpleLocalProfile>(
            home.wide() + directory, toBytes(std::string(32, key)), toBytes("salt"),
            std::make_shared<Util::PriorityThreadPool>(), nullptr);
        opened->groupStateSignal.connect(
            [this, &profile = *opened](const Uri& group, CaskelLocalState state) {
                // A slot may ask the profile.
                profile.getGroupState(group);
                states.push_back(state);
            });
        return opened;
    }

    std::vector<fs::path> logDirs() const { return {fs::directory_iterator(profileDir / "LocalLog"), {}}; }

    const TempDir home;
    const fs::path profileDir = home / "app/users/alice";
    const std::wstring folder = home.wide() + L"folder";
    const Uri one{L"memory:///1/1"};
    const Uri two{L"memory:///2/2"};
    States states;
    std::unique_ptr<SimpleLocalProfile> profile = open();
};

TEST_F(LocalProfile, MountsAndUnmounts)
{
    profile->mountGroup(one, folder);
    EXPECT_TRUE(fs::is_directory(home / "folder/.kelvara/Trash"));
    EXPECT_EQ(profile->getUriForPath(folder + L"//"), one);
    EXPECT_EQ(profile->getControllerForPath(folder + L"/below"), nullptr);
    const auto controller = profile->getControllerForPath(folder);
    EXPECT_EQ(controller->getGroupUri(), one);

    const LogCapture log;
    profile->mountGroup(one, folder + L"2");
    EXPECT_TRUE(log.contains(HEC_LPCaskelAlreadyMounted));
    EXPECT_EQ(profile->getMountPath(one), folder);

    profile->unmount(one);
    EXPECT_FALSE(controller->canSync());
    EXPECT_EQ(profile->getGroupState(one), NotMounted);
    EXPECT_CODE(profile->unmount(one), HEC_LPCaskelAlreadyUnmounted);
    EXPECT_EQ(states, (States{Mounting, Idle, Unmounting, NotMounted}));
    EXPECT_EQ(open()->getMountPath(one), std::nullopt);
}

TEST_F(LocalProfile, LeavesAnInterruptionThatAListenerMeetsToTheThread)
{
    boost::thread* self = nullptr;
    bool isHeard = false;
    bool isLeft = false;
    profile->groupStateSignal.connect([&](const Uri&, CaskelLocalState) {
        self->interrupt();
        boost::this_thread::interruption_point();
        isHeard = true;
    });
    std::promise<void> started;
    boost::thread worker([&, go = started.get_future()] {
        go.wait();
        try {
            profile->mountGroup(one, folder);
            isLeft = boost::this_thread::interruption_requested();
        } catch (const boost::thread_interrupted&) {
            isLeft = true;
        }
    });
    self = &worker;
    started.set_value();
    worker.join();

    EXPECT_TRUE(isHeard);
    EXPECT_TRUE(isLeft);
}

TEST_F(LocalProfile, StopsTheControllersThatItDropsAndSaysSoOnce)
{
    profile->mountGroup(one, folder);
    profile->mountGroup(two, folder + L"2");
    states.clear();
    const auto controller = profile->getController(one);

    profile->removeGroup(one);
    EXPECT_FALSE(controller->canSync());
    EXPECT_EQ(profile->getGroupState(two), Idle);
    EXPECT_EQ(states, States{NotMounted});
    profile->stopAll();
    EXPECT_EQ(profile->getGroupState(two), Stopped);
    profile->stopAll();
    profile.reset();
    EXPECT_EQ(states, (States{NotMounted, Stopped}));
}

TEST_F(LocalProfile, AMountEndsOrBeginsOnlyOnceTheFileSaysSo)
{
    profile->mountGroup(one, folder);
    profile->mountGroup(two, folder + L"2");
    profile->unmount(two);
    const auto controller = profile->getController(one);
    states.clear();
    // A directory in the file's place refuses every write, also root's.
    fs::rename(profileDir / "profile.local", profileDir / "kept");
    fs::create_directories(profileDir / "profile.local/in the way");

    EXPECT_CODE(profile->unmount(one), HEC_LPSaveError);
    EXPECT_CODE(profile->removeGroup(one), HEC_LPSaveError);
    EXPECT_EQ(profile->getController(one), controller);
    EXPECT_TRUE(controller->canSync());
    EXPECT_EQ(profile->getGroupState(one), Idle);
    EXPECT_TRUE(fs::exists(home / "folder/.kelvara/Held"));
    EXPECT_CODE(profile->mountGroup(two, folder + L"2"), HEC_LPSaveError);
    EXPECT_EQ(profile->getMountPath(two), std::nullopt);
    EXPECT_FALSE(fs::exists(home / "folder2/.kelvara/Held"));
    EXPECT_CODE(profile->save(), HEC_LPSaveError);
    EXPECT_EQ(states, (States{Unmounting, Idle, Mounting, NotMounted}));

    fs::remove_all(profileDir / "profile.local");
    fs::rename(profileDir / "kept", profileDir / "profile.local");
    EXPECT_EQ(open()->getMountPaths(), (std::map<Uri, std::wstring>{{one, folder}}));
    profile->removeGroup(one);
    EXPECT_FALSE(fs::exists(home / "folder/.kelvara/Held"));
    EXPECT_EQ(open()->getMountPath(one), std::nullopt);
}

TEST_F(LocalProfile, ReleasesTheHoldOfAFolderThatWasAwayOnceItIsBack)
{
    const auto unmount = [&] { profile->unmount(one); };
    const auto leave = [&] { profile->removeGroup(one); };
    for (const auto& end : {std::function<void()>(unmount), std::function<void()>(leave)}) {
        for (const bool restarts : {false, true}) {
            SCOPED_TRACE(restarts ? "after a restart" : "in the same run");
            profile->mountGroup(one, folder);
            fs::rename(home / "folder", home / "away");
            end();
            if (restarts)
                profile = open();
            fs::rename(home / "away", home / "folder");
            ASSERT_TRUE(fs::exists(home / "folder/.kelvara/Held"));

            const auto dave = open('d', L"app/users/dave/");
            EXPECT_CODE(dave->checkHold(two, folder), HEC_LPCaskelAlreadyMounted);
            profile->mountGroup(two, folder + L"2");
            EXPECT_FALSE(fs::exists(home / "folder/.kelvara/Held"));
            dave->checkHold(two, folder);
            profile->unmount(two);
        }
    }
}

TEST_F(LocalProfile, AMountThatCantMarkItsFolderLeavesNoMountInTheFile)
{
    // A directory in the mark's place refuses its write, also root's.
    fs::create_directories(home / "folder/.kelvara/Caskel/in the way");
    EXPECT_CODE(profile->mountGroup(one, folder), HEC_LFSFileAccessError);
    EXPECT_EQ(profile->getMountPath(one), std::nullopt);
    EXPECT_EQ(open()->getMountPath(one), std::nullopt);
}

TEST_F(LocalProfile, KeepsTheHoldOfAMountWhateverSpellingOfItsFolderIsChecked)
{
    profile->mountGroup(one, folder);
    fs::create_directory_symlink(home / "folder", home / "link");
    for (const std::wstring& path : {home.wide() + L"link", home.wide() + L"./folder"}) {
        profile->checkHold(one, path);
        profile->checkHold(two, path);
        EXPECT_TRUE(fs::exists(home / "folder/.kelvara/Held")) << StringHelper::toUtf8(path);
    }
    EXPECT_CODE(open('d', L"app/users/dave/")->checkHold(two, folder), HEC_LPCaskelAlreadyMounted);
}

TEST_F(LocalProfile, KeepsTheLogsToTheUserWhateverTheUmaskAlsoWithoutAMount)
{
    const mode_t usual = ::umask(0);
    const Util::ScopeGuard restore([&] { ::umask(usual); });
    profile->getLocalLog(one)->setSetting(HighLevel::changeStampSetting, L"7");
    for (const fs::path& directory : {profileDir / "LocalLog", logDirs().at(0)})
        EXPECT_EQ(fs::status(directory).permissions(), fs::perms::owner_all) << directory;
}

TEST_F(LocalProfile, MountsNothingWhereThereCanBeNoFolderOrNoLog)
{
    writeFile(home / "file", "");
    EXPECT_CODE(profile->mountGroup(one, L""), HEC_RootPathIsEmpty);
    EXPECT_CODE(profile->mountGroup(one, home.wide() + L"file"), HEC_LPCantCreateController);
    writeFile(profileDir / "LocalLog", "");
    EXPECT_CODE(profile->mountGroup(one, folder), HEC_LocalLogDatabaseError);
    EXPECT_EQ(profile->getController(one), nullptr);
    EXPECT_EQ(profile->getMountPath(one), std::nullopt);

    fs::remove(profileDir / "LocalLog");
    profile->mountGroup(one, folder);
    EXPECT_EQ(states, (States{Mounting, Idle}));
}

TEST_F(LocalProfile, MountsNoFolderThatMeetsItsOwn)
{
    const std::wstring own = profileDir.wstring();
    for (const std::wstring& path : {own, own + L"/", home.wide() + L"app", own + L"/LocalLog/inside",
                                     home.wide() + L"elsewhere/../app/users"}) {
        SCOPED_TRACE(StringHelper::toUtf8(path));
        EXPECT_CODE(profile->mountGroup(one, path), HEC_LPCantCreateController);
        EXPECT_EQ(profile->getMountPath(one), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(home / "app/.kelvara"));
    EXPECT_FALSE(fs::exists(profileDir / ".kelvara"));
    EXPECT_FALSE(fs::exists(profileDir / "LocalLog/inside"));

    // Nor does it take such a mount from the file.
    profile->mountGroup(one, folder);
    profile->mountGroup(two, folder + L"2");
    profile.reset();
    fs::copy(profileDir, home / "folder/profile", fs::copy_options::recursive);
    const LogCapture log;
    const SimpleLocalProfile inside(folder + L"/profile/", toBytes(std::string(32, 'k')), toBytes("salt"),
                                    std::make_shared<Util::PriorityThreadPool>(), nullptr);
    EXPECT_TRUE(log.contains(HEC_LPCantCreateController));
    EXPECT_EQ(inside.getMountPath(one), std::nullopt);
    EXPECT_EQ(inside.getController(one), nullptr);
    EXPECT_EQ(inside.getMountPath(two), folder + L"2");
}

TEST_F(LocalProfile, MountsNoFolderThatReachesItsOwnThroughABindMount)
{
    // Other names for the profile directory and for a folder that holds it, which no path resolves to them.
    const std::pair<fs::path, fs::path> aliases[] = {{profileDir, home / "alias"},
                                                     {home / "app", home / "appAlias"}};
    std::list<Util::ScopeGuard> unbind;
    for (const auto& [target, alias] : aliases) {
        fs::create_directories(alias);
        if (::mount(target.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "A bind mount takes privileges";
        unbind.emplace_back([alias] { ::umount2(alias.c_str(), MNT_DETACH); });
    }
    // Folders that hold the profile directory, one that holds it and one that holds a part of it.
    fs::create_directories(profileDir / "LocalLog");
    for (const fs::path& target : {profileDir, home / "app", profileDir / "LocalLog"}) {
        const fs::path holder = home / ("holder" + std::to_string(unbind.size())) / "inner";
        fs::create_directories(holder);
        ::mount(target.c_str(), holder.c_str(), nullptr, MS_BIND, nullptr);
        unbind.emplace_back([holder] { ::umount2(holder.c_str(), MNT_DETACH); });
    }
    // The profile's file, which the mount shows still once saving has renamed a new one over it.
    profile->save();
    const fs::path fileHolder = home / "holder5/inner";
    writeFile(fileHolder, "");
    ::mount((profileDir / "profile.local").c_str(), fileHolder.c_str(), nullptr, MS_BIND, nullptr);
    unbind.emplace_back([fileHolder] { ::umount2(fileHolder.c_str(), MNT_DETACH); });
    profile->save();
    for (const fs::path& path : {home / "alias", home / "alias/LocalLog/inside", home / "appAlias",
                                 home / "holder2", home / "holder3", home / "holder4", home / "holder5"}) {
        SCOPED_TRACE(path);
        EXPECT_CODE(profile->mountGroup(one, path.wstring()), HEC_LPCantCreateController);
        EXPECT_EQ(profile->getMountPath(one), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(profileDir / ".kelvara"));
    EXPECT_FALSE(fs::exists(home / "app/.kelvara"));
}

TEST_F(LocalProfile, ComesBackAfterARestart)
{
    profile->mountGroup(one, folder);
    profile->getLocalLog(one)->setSetting(HighLevel::changeStampSetting, L"7");
    profile->setAdditionalData(L"kept", toBytes("a secret"));
    profile->setAdditionalData(L"deleted", toBytes("2"));
    profile->deleteAdditionalData(L"deleted");
    profile->save();
    EXPECT_EQ(readFile(profileDir / "profile.local").find("a secret"), std::string::npos);

    profile = open();
    EXPECT_EQ(profile->getGroupState(one), Idle);
    EXPECT_EQ(profile->getAdditionalData(L"kept"), toBytes("a secret"));
    EXPECT_EQ(profile->getAdditionalData(L"deleted").size(), 0u);
    EXPECT_EQ(profile->getLocalLog(one)->getSetting(HighLevel::changeStampSetting), L"7");

    // A new mount starts from nothing, in the same place.
    profile->unmount(one);
    profile->mountGroup(one, folder);
    EXPECT_EQ(profile->getLocalLog(one)->getSetting(HighLevel::changeStampSetting), L"");
    EXPECT_EQ(logDirs().size(), 1u);
}

TEST_F(LocalProfile, ReadsAndWritesItsRecord)
{
    const std::string uri = "0C 08 6D3A2F2F2F312F32"; // m:///1/2
    const std::string data = "30 09  30 07 0C 01 6B 04 02 0102";
    const SecByteBlock plain = fromHex("30 33  FF37 1E  30 11 FF38 0E" + uri + "0C 02 2F66" + data +
                                       "30 10  30 0E" + uri + "0C 02 2F6C");
    ASN1::fromDer(plain, *profile);
    EXPECT_EQ(profile->getAdditionalData(L"k"), fromHex("0102"));
    EXPECT_EQ(ASN1::toDer(*profile), plain);

    // This one has more in its mount entry, and the relative directory "l/".
    ASN1::fromDer(fromHex("30 35  FF37 20  30 13 FF38 10" + uri + "0C 02 2F66  05 00" + data +
                          "30 10  30 0E" + uri + "0C 02 6C2F"),
                  *profile);
    EXPECT_EQ(profile->getMountPath(Uri(L"m:///1/2")), L"/f");
    profile->getLocalLog(Uri(L"m:///1/2"));
    EXPECT_TRUE(fs::exists(home / "app/l/hint.db"));
}

TEST_F(LocalProfile, MovesAFileThatItCannotReadAside)
{
    profile->mountGroup(one, folder);
    EXPECT_EQ(open('x')->getMountPath(one), std::nullopt);
    open('y');

    fs::rename(profileDir / "profile.local.unreadable-1", profileDir / "profile.local");
    EXPECT_EQ(open()->getMountPath(one), folder);
}

TEST_F(LocalProfile, LosesOnlyTheMountWhoseLogIsCorrupt)
{
    profile->mountGroup(one, folder);
    writeFile(logDirs().front() / "file.db", std::string(1000, 'x'));
    profile->mountGroup(two, folder + L"2");

    const LogCapture log;
    profile = open();
    EXPECT_TRUE(log.contains(HEC_LPCantCreateController));
    EXPECT_EQ(profile->getGroupState(one), NotMounted);
    EXPECT_EQ(profile->getGroupState(two), Idle);

    // The entry stays the Caskel's until the user unmounts it, also when mounting elsewhere fails midway.
    fs::create_directories(home / "blocked/.kelvara/Caskel");
    for (const std::wstring& elsewhere : {home.wide() + L"blocked", folder + L"2"}) {
        EXPECT_CODE(profile->mountGroup(one, elsewhere), HEC_NoError);
        EXPECT_EQ(profile->getMountPath(one), folder);
    }
    EXPECT_EQ(open()->getMountPath(one), folder);
    profile->unmount(one);
    profile->mountGroup(one, folder);
    EXPECT_EQ(profile->getGroupState(one), Idle);
}

TEST_F(LocalProfile, HintsEveryMountThatHoldsAPath)
{
    profile->mountGroup(one, folder);
    profile->mountGroup(two, folder + L"/inner");
    std::map<Uri, std::vector<std::wstring>> hints;
    for (const Uri& group : {one, two})
        profile->getController(group)->pushHintSignal.connect(
            [&, group](auto& path) { hints[group].push_back(path); });

    profile->addPushHintsForPaths({folder + L"/inner/f", folder, folder + L"2/outside"});
    EXPECT_EQ(hints[one], (std::vector<std::wstring>{L"/inner/f", L""}));
    EXPECT_EQ(hints[two], std::vector<std::wstring>{L"/f"});
}

using Mounts = TwoMachines;

TEST_F(Mounts, AnnounceTheStatesOfAPushThatMeetsAConflict)
{
    startWith({{"f", "1"}});
    a.write("f", "2");
    a.push();
    b.write("f", "3");
    States states;
    b.profile->groupStateSignal.connect([&](const Uri&, CaskelLocalState state) { states.push_back(state); });
    b.push();
    EXPECT_EQ(states, (States{Uploading, CheckingForChanges, Downloading, Idle}));
}

TEST_F(Mounts, ForgetWhatWasSyncedAlsoWhenTheLogCouldNotBeOpenedAtFirst)
{
    startWith({{"f", "1"}});
    const fs::path logs = a.profileDir() / "LocalLog";
    fs::rename(logs, a.disk / "logs");
    writeFile(logs, "");
    ASSERT_TRUE(a.profile->load());
    ASSERT_EQ(a.controller(), nullptr);
    fs::remove(logs);
    fs::rename(a.disk / "logs", logs);

    // The group still has its handle on the log, whose records must not make a new folder look emptied.
    fs::remove_all(a.folder());
    a.profile->unmount(a.world.groupUri);
    a.mount();
    EXPECT_EQ(settledTree(), (Tree{{"f", "1"}}));
}

TEST(Remount, WaitsForThePushOfTheEarlierMount)
{
    World world(EmptyEtag::CreateOnly, Jobs::OnThreads);
    Machine& a = world.addMachine();
    a.write("f", "1");
    std::promise<void> held;
    std::promise<void> released;
    a.store->beforeNext(Call::Upload, [&] {
        held.set_value();
        released.get_future().wait();
    });
    const auto pushing = std::async(std::launch::async, [&] { a.push(); });
    held.get_future().wait();

    a.profile->unmount(world.groupUri);
    const auto mounting = std::async(std::launch::async, [&] { a.mount(); });
    EXPECT_EQ(mounting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    released.set_value();
    mounting.wait();
    EXPECT_EQ(a.profile->getGroupState(world.groupUri), Idle);
}

} // namespace
} // namespace Halmora::Testing
