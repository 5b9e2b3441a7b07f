#include "support/Facade/UserMachine.h"

namespace Halmora::Testing {
namespace {

using namespace Facade;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Caskels : public ::testing::Test {
protected:
    /// Lists a Caskel in the desktop's profile that nobody has made.
    void list(const Uri& group, const ICA::AgreementCredentials& credentials)
    {
        GroupStats stats;
        stats.groupUri = group;
        desktop.write()->addMyGroup({ICA::KeyType::RSA4096, 99}, credentials.certificate, nullptr, stats);
    }

    Simulation simulation;
    UserMachine desktop{simulation, ann};
    UserMachine laptop{simulation, ann};
};

TEST_F(Caskels, AreListedWhileBeingCreatedAndSurviveFailedUploads)
{
    desktop.profiles->uploads.once([this](const Tap::Call&) {
        EXPECT_EQ(desktop.read()->getCreatingGroups().begin()->second.groupName, L"Holiday");
        return offline;
    });
    desktop.profiles->uploads.failOnce(offline);
    const Uri group = desktop.createCaskel(L"Holiday");
    EXPECT_THAT(desktop.read()->getCreatingGroups(), IsEmpty());
    EXPECT_EQ(desktop.status(group), GroupApiStatus::Downloaded);

    // The group comes from the local log: nothing can be downloaded.
    desktop.restart();
    desktop->refreshGroupInfos(SettableCanSyncProvider(false));
    EXPECT_EQ(desktop.status(group), GroupApiStatus::Downloaded);
    EXPECT_EQ(desktop.group(group)->getOwnPermissionLocked(), FPT_Owner);
}

TEST_F(Caskels, LeaveNoTraceWhenTheirFirstUploadFails)
{
    EXPECT_EQ(
        desktop->createCaskel(L"Holiday", desktop.user.store->getRootUri(), SettableCanSyncProvider(false)),
        nullptr);
    EXPECT_THAT(desktop.read()->getCreatingGroups(), IsEmpty());
    EXPECT_THAT(desktop.read()->getGroupUris(), IsEmpty());
}

TEST_F(Caskels, GetKeysThatTheUserHasCertified)
{
    const auto credentials = desktop->createAgreementCredentials(ICA::KeyType::RSA1024);
    EXPECT_EQ(credentials.certificate.getEmail(), ann);
    EXPECT_TRUE(credentials.certificate.getIssuerOrSelf().equals(desktop.user.certificate));
    EXPECT_TRUE(credentials.certificate.getPublicAgreeKey().equals(*credentials.privateKey->getPublicKey()));
}

TEST_F(Caskels, StayNewUntilADownloadSucceeds)
{
    const Uri group = desktop.createCaskel();
    ASSERT_EQ(laptop->downloadAndMerge(), HEC_NoError);
    EXPECT_EQ(laptop->downloadGroupInfoAt(laptop.canSync, group), HEC_GroupInfoDoesntExist);

    const SettableCanSyncProvider stopped(false);
    laptop->refreshGroupInfos(stopped);
    EXPECT_THAT(laptop.pauses, ElementsAre(300ms, 450ms, 675ms));
    EXPECT_EQ(laptop->downloadGroupInfoAt(stopped, group), HEC_RPGroupInfoDownloadError);
    EXPECT_EQ(laptop->deleteCaskel(group), HEC_GroupInfoDoesntExist);
    EXPECT_EQ(laptop.status(group), GroupApiStatus::New);

    laptop->refreshGroupInfos(laptop.canSync);
    EXPECT_EQ(laptop.status(group), GroupApiStatus::Downloaded);
}

TEST_F(Caskels, AreLostWhenTheyNeverExistedAndBrokenWithoutTheirKey)
{
    Uri missing = desktop.createCaskel();
    missing.fileID = L"missing";
    list(missing, desktop.user.agreement);
    const Uri keyless(L"memory://cloud/share/keyless");
    list(keyless, testUser(bob).agreement);

    desktop->refreshGroupInfos(desktop.canSync);
    EXPECT_EQ(desktop.status(missing), GroupApiStatus::AccessLost);
    EXPECT_EQ(desktop->downloadGroupInfoAt(desktop.canSync, missing), HEC_RPGroupInfoDownloadError);
    EXPECT_EQ(desktop.status(keyless), GroupApiStatus::Broken);
}

TEST_F(Caskels, LoadBesideOneWhoseLocalLogIsDamaged)
{
    const Uri damaged = desktop.createCaskel();
    const auto logDir = std::filesystem::directory_iterator(desktop.directory / "Profile/LocalLog")->path();
    const Uri sound = desktop.createCaskel(L"Work");
    writeFile(logDir / "file.db", std::string(1000, 'x'));

    desktop.restart();
    desktop->refreshGroupInfos(desktop.canSync);
    EXPECT_EQ(desktop.status(sound), GroupApiStatus::Downloaded);
    EXPECT_EQ(desktop.group(damaged), nullptr);

    desktop.mount(damaged);
    desktop->refreshGroupInfos(desktop.canSync);
    EXPECT_EQ(desktop.status(damaged), GroupApiStatus::Downloaded);
}

TEST_F(Caskels, StayMountedWhenTheirDeletionIsRefused)
{
    UserMachine bobs(simulation, bob);
    const Uri group = desktop.createCaskel();
    desktop.share(group, bobs, FPT_Manager);
    bobs.mount(group);

    EXPECT_EQ(bobs->deleteCaskel(group), HEC_GroupInfoNoPermission);
    EXPECT_TRUE(bobs.isMounted(group));
    EXPECT_EQ(bobs.status(group), GroupApiStatus::Downloaded);
}

TEST_F(Caskels, StayLeftAndDeletedWhenTheUploadFails)
{
    const Uri left = desktop.createCaskel(), deleted = desktop.createCaskel();
    desktop.mount(left);
    desktop.profiles->uploads.failOnce(offline);
    desktop.profiles->uploads.failOnce(offline);
    EXPECT_EQ(desktop->leaveCaskel(left), HEC_RPNetworkError);
    EXPECT_EQ(desktop->deleteCaskel(deleted), HEC_RPNetworkError);
    EXPECT_EQ(desktop.status(left), GroupApiStatus::Left);
    EXPECT_EQ(desktop.status(deleted), GroupApiStatus::Deleted);
    EXPECT_CODE(desktop->leaveCaskel(left), HEC_RPAssertError);

    laptop.uploadSomething();
    desktop.restart();
    desktop.catchUp();
    EXPECT_FALSE(desktop.isMounted(left));
    EXPECT_THAT(desktop.read()->getGroupUris(), IsEmpty());
}

TEST_F(Caskels, LetListenersReadTheProfileAndTheGroup)
{
    const Uri group = desktop.createCaskel();
    std::size_t membersSeen = 0;
    laptop.write()->groupRecordChanged.connect(
        [&](const Uri& uri) { membersSeen = laptop.group(uri)->getMembers().size(); });
    laptop.catchUp();
    EXPECT_EQ(std::exchange(membersSeen, 0), 1U);
    laptop.invite(group, bob);
    EXPECT_EQ(membersSeen, 1U);
}

} // namespace
} // namespace Halmora::Testing
