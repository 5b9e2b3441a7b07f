#include "Util/Notifications.h"
#include "support/Facade/UserMachine.h"

#include <future>
#include <thread>

namespace Halmora::Testing {
namespace {

using namespace Facade;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Transactions = RoamingProfileTransactions;

std::string valueOn(const UserMachine& machine, const std::wstring& key)
{
    return std::string(asText(machine.read()->getAdditionalData(key)));
}

void set(UserMachine& machine, const std::wstring& key, std::string_view value = "set")
{
    machine.write()->setAdditionalData(key, toBytes(value));
}

TEST(ProfileLogIn, OpensARegisteredProfileFromTheServiceAndFromItsFile)
{
    const Simulation simulation;
    const auto provider = std::make_shared<LowLevel::LocalRoamingProfileProvider>(simulation.database);
    const TempDir first, second;
    const auto registered = Transactions::createFromRegistration(testUser(ann).signKey.clone(), first.wide(),
                                                                 L"pass", ann, L"Ann A", provider);
    const RoamingProfile profile = *registered->profileOwner.readLock();
    EXPECT_FALSE(profile.isDirty());
    simulation.database->registerUser(profile.getPublicSignKeyPem(), ann, L"Ann", L"A", L"pass",
                                      profile.encryptToBlob());

    HalmoraErrorCode error = HEC_NoError;
    EXPECT_EQ(Transactions::createFromDownload(second.wide(), ann, L"wrong", error, provider), nullptr);
    EXPECT_EQ(error, HEC_RPBadUsernameOrPassword);
    EXPECT_EQ(Transactions::createFromDownload(second.wide(), bob, L"pass", error, provider), nullptr);
    EXPECT_EQ(error, HEC_RPUserNotExist);
    const auto downloaded = Transactions::createFromDownload(first.wide(), ann, L"pass", error, provider);
    ASSERT_NE(downloaded, nullptr);

    EXPECT_EQ(Transactions::loadLocalWithPassword(second.wide(), L"pass", error, provider), nullptr);
    EXPECT_EQ(error, HEC_RPFileNotFound);
    EXPECT_EQ(downloaded->setProfileDirectory(second.wide()), HEC_NoError);
    EXPECT_NE(Transactions::loadLocalWithPassword(second.wide(), L"pass", error, provider), nullptr);
    EXPECT_EQ(Transactions::loadLocalWithMasterKey(second.wide(), randomBytes(32), error, provider), nullptr);
    EXPECT_EQ(error, HEC_SerHashVerificationError);
    const auto loaded =
        Transactions::loadLocalWithMasterKey(second.wide(), profile.storage.masterKey, error, provider);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->profileOwner.readLock()->getLocalProfileKey(), profile.getLocalProfileKey());

    EXPECT_EQ(registered->downloadWithCredentials(L"wrong"), HEC_RPBadUsernameOrPassword);
    EXPECT_EQ(registered->downloadWithCredentials(L"pass"), HEC_NoError);
    const std::wstring etag = registered->profileOwner.readLock()->storage.etag;
    EXPECT_EQ(loaded->profileOwner.readLock()->storage.etag, etag);
}

class ProfileExchange : public ::testing::Test {
protected:
    Simulation simulation;
    UserMachine desktop{simulation, ann};
    UserMachine laptop{simulation, ann};
};

TEST_F(ProfileExchange, MergesAfterAConflictAndGivesUpAfterThree)
{
    set(desktop, L"desktop");
    set(desktop, L"both", "desktop");
    set(laptop, L"both", "laptop");
    ASSERT_EQ(laptop->upload(), HEC_NoError);
    ASSERT_EQ(desktop->upload(), HEC_NoError);
    laptop.catchUp();
    EXPECT_EQ(valueOn(laptop, L"desktop"), "set");
    EXPECT_EQ(valueOn(desktop, L"both"), "laptop");

    // The third attempt is the last.
    set(desktop, L"late");
    for (int i = 0; i < 2; ++i)
        desktop.profiles->uploads.beforeNext([this] { laptop.uploadSomething(); });
    EXPECT_EQ(desktop->upload(), HEC_NoError);
    set(desktop, L"later");
    for (int i = 0; i < 3; ++i)
        desktop.profiles->uploads.beforeNext([this] { laptop.uploadSomething(); });
    EXPECT_EQ(desktop->upload(), HEC_RPConflict);
    EXPECT_TRUE(desktop.read()->isDirty());

    laptop.uploadSomething();
    desktop.profiles->downloads.failOnce(offline);
    EXPECT_EQ(desktop->upload(), HEC_RPNetworkError);
}

TEST_F(ProfileExchange, TranslatesTheServicesAnswers)
{
    const struct {
        HalmoraErrorCode answer, withCertificate, withPassword;
    } cases[] = {{HEC_CloudUriDeleted, HEC_RPUserNotExist, HEC_RPUserNotExist},
                 {HEC_LowLevelUserCertificateInvalid, HEC_RPUserNotExist, HEC_RPUserNotExist},
                 {offline, HEC_RPNetworkError, HEC_RPNetworkError},
                 {HEC_CloudEtagMatch, HEC_NoError, HEC_RPUnkownError},
                 {HEC_LowLevelUserPasswordInvalid, HEC_RPUnkownError, HEC_RPBadUsernameOrPassword}};
    for (const auto& [answer, withCertificate, withPassword] : cases) {
        desktop.profiles->uploads.failOnce(answer);
        EXPECT_EQ(desktop->upload(), withCertificate);
        desktop.profiles->downloads.failOnce(answer);
        EXPECT_EQ(desktop->downloadAndMerge(), withCertificate);
        desktop.profiles->downloads.failOnce(answer);
        EXPECT_EQ(desktop->downloadWithCredentials(L"any"), withPassword);
    }
}

TEST_F(ProfileExchange, KeepsWhatChangesDuringAnUploadPending)
{
    set(desktop, L"erased");
    set(desktop, L"replaced", "old");
    desktop.profiles->uploads.beforeNext([this] {
        desktop.write()->deleteAdditionalData(L"erased");
        set(desktop, L"replaced", "new");
    });
    ASSERT_EQ(desktop->upload(), HEC_NoError);
    EXPECT_TRUE(desktop.read()->isDirty());

    laptop.uploadSomething();
    ASSERT_EQ(desktop->upload(), HEC_NoError);
    laptop.catchUp();
    EXPECT_EQ(valueOn(laptop, L"erased"), "");
    EXPECT_EQ(valueOn(laptop, L"replaced"), "new");
}

TEST_F(ProfileExchange, KeepsARemovalAfterAnUploadWhoseAnswerWasLost)
{
    set(desktop, L"key");
    desktop.profiles->uploads.loseNextAnswer();
    ASSERT_EQ(desktop->upload(), HEC_RPNetworkError);
    desktop.write()->deleteAdditionalData(L"key");

    ASSERT_EQ(desktop->upload(), HEC_NoError);
    laptop.catchUp();
    EXPECT_EQ(valueOn(laptop, L"key"), "");
}

TEST(ProfileExchangeOfEveryMap, KeepsARemovalOnTheOtherMachineOfARecordWhoseUploadLostItsAnswer)
{
    const Uri group(L"memory://cloud/share/group");
    const RemoveFromGroupTask task(group, bob);
    const struct {
        const char* map;
        std::function<void(RoamingProfile&)> add, remove;
        std::function<bool(const RoamingProfile&)> holds;
    } rows[] = {
        {"additional data", [](auto& profile) { profile.setAdditionalData(L"key", toBytes("set")); },
         [](auto& profile) { profile.deleteAdditionalData(L"key"); },
         [](const auto& profile) { return !profile.getAdditionalData(L"key").empty(); }},
        {"friends",
         [](auto& profile) {
             profile.addFriend(bob, testUser(bob).certificate, toBytes("send"), toBytes("receive"));
         },
         [](auto& profile) { profile.removeFriend(bob); },
         [](const auto& profile) { return !profile.getFriendEmails().empty(); }},
        {"tasks", [&](auto& profile) { ASSERT_TRUE(profile.addGroupInfoTask(task.clone())); },
         [&](auto& profile) { profile.removeGroupInfoTask(task.taskKey()); },
         [&](const auto& profile) { return profile.findGroupInfoTask(task.taskKey()) != nullptr; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.map);
        Simulation simulation;
        UserMachine desktop{simulation, ann};
        UserMachine laptop{simulation, ann};
        row.add(*desktop.write());
        desktop.profiles->uploads.loseNextAnswer();
        ASSERT_EQ(desktop->upload(), HEC_RPNetworkError);
        laptop.catchUp();
        ASSERT_TRUE(row.holds(*laptop.read()));
        row.remove(*laptop.write());
        ASSERT_EQ(laptop->upload(), HEC_NoError);

        set(desktop, L"other");
        ASSERT_EQ(desktop->upload(), HEC_NoError);
        EXPECT_FALSE(row.holds(*desktop.read()));
        laptop.catchUp();
        EXPECT_FALSE(row.holds(*laptop.read()));
        EXPECT_EQ(valueOn(laptop, L"other"), "set");
    }
}

TEST_F(ProfileExchange, ARestartLosesNoChangeAndBringsNothingBack)
{
    set(desktop, L"key");
    desktop.profiles->uploads.failOnce(offline);
    ASSERT_EQ(desktop->upload(), HEC_RPNetworkError);
    laptop.uploadSomething();
    desktop.restart();
    ASSERT_EQ(desktop->upload(), HEC_NoError);

    laptop.catchUp();
    EXPECT_EQ(valueOn(laptop, L"key"), "set");
    laptop.write()->deleteAdditionalData(L"key");
    ASSERT_EQ(laptop->upload(), HEC_NoError);
    desktop.restart();
    desktop.catchUp();
    EXPECT_EQ(valueOn(desktop, L"key"), "");
}

TEST_F(ProfileExchange, ReportsAFileThatCannotBeWrittenAndStillUploads)
{
    writeFile(desktop.directory / "file", "");
    EXPECT_EQ(desktop->setProfileDirectory(desktop.directory.wide() + L"file/"), HEC_SerFileAccessError);
    set(desktop, L"key");
    EXPECT_EQ(desktop->upload(), HEC_NoError);
    laptop.catchUp();
    EXPECT_EQ(valueOn(laptop, L"key"), "set");
}

TEST_F(ProfileExchange, ReportsAnUploadThatWaitsTooLongAsANetworkError)
{
    desktop.timing.uploadTimeout = std::chrono::milliseconds(1);
    desktop.restart();
    const LogCapture log;
    desktop.profiles->uploads.beforeNext([this] {
        EXPECT_EQ(std::async(std::launch::async, [this] { return desktop->upload(); }).get(),
                  HEC_RPNetworkError);
    });
    EXPECT_EQ(desktop->upload(), HEC_NoError);
    EXPECT_TRUE(log.contains("RoamingProfileTransactions::delayedUpload"));
}

TEST_F(ProfileExchange, LetsNoUploadOvertakeADownload)
{
    laptop.uploadSomething();
    set(desktop, L"key");
    std::future<HalmoraErrorCode> upload;
    desktop.profiles->downloads.once([&](const Tap::Call& download) {
        const HalmoraErrorCode result = download();
        upload = std::async(std::launch::async, [this] { return desktop->upload(); });
        // The upload's chance to overtake. It waits for us, so this must time out.
        upload.wait_for(std::chrono::milliseconds(500));
        return result;
    });

    EXPECT_EQ(desktop->downloadAndMerge(), HEC_NoError);
    EXPECT_EQ(upload.get(), HEC_NoError);
    EXPECT_EQ(valueOn(desktop, L"key"), "set");
}

TEST_F(ProfileExchange, LosesNothingWhileThreadsOfTwoMachinesUploadDownloadAndSave)
{
    constexpr int rounds = 15;
    const auto write = [](UserMachine* machine, const std::wstring& prefix) {
        for (int i = 0; i < rounds; ++i) {
            set(*machine, prefix + std::to_wstring(i));
            (*machine)->upload();
        }
    };
    const auto refresh = [](const std::stop_token& stop, UserMachine* machine) {
        while (!stop.stop_requested()) {
            EXPECT_EQ((*machine)->downloadAndMerge(), HEC_NoError);
            EXPECT_EQ((*machine)->saveLocal(), HEC_NoError);
        }
    };
    {
        const std::jthread refreshers[] = {std::jthread(refresh, &desktop), std::jthread(refresh, &laptop)};
        const std::jthread writers[] = {std::jthread(write, &desktop, L"a"),
                                        std::jthread(write, &desktop, L"b"),
                                        std::jthread(write, &laptop, L"c")};
    }

    for (UserMachine* machine : {&desktop, &laptop}) {
        machine->restart();
        ASSERT_EQ((*machine)->upload(), HEC_NoError);
    }
    for (const std::wstring prefix : {L"a", L"b", L"c"}) {
        for (int i = 0; i < rounds; ++i)
            EXPECT_EQ(valueOn(laptop, prefix + std::to_wstring(i)), "set") << i;
    }
}

TEST_F(ProfileExchange, KeepsLoadedGroupsAndTheirListenersThroughAMerge)
{
    const Uri group = desktop.createCaskel();
    const auto loaded = desktop.group(group);
    std::vector<Uri> changed;
    desktop.write()->groupRecordChanged.connect([&](const Uri& uri) { changed.push_back(uri); });

    laptop.uploadSomething();
    desktop.uploadSomething();
    EXPECT_EQ(desktop.group(group), loaded);
    EXPECT_EQ(desktop.status(group), GroupApiStatus::Downloaded);
    EXPECT_THAT(changed, IsEmpty());

    groupBrokenSignal(Uri(L"memory://unknown/share/group"));
    groupBrokenSignal(group);
    EXPECT_EQ(desktop.status(group), GroupApiStatus::Broken);
    EXPECT_THAT(changed, ElementsAre(group));
}

} // namespace
} // namespace Halmora::Testing
