/*
 * Checks the records a profile is built from: member tasks, closing marks, the cloud key ring and
 * the group record. Encodings are compared byte for byte with hand-written DER and read back, so a
 * change of tag, field order or number fails here. The closing marks and the key ring go through
 * their collections, where committed and pending state behave differently. The group record is
 * tested against a live group object, whose state and errors reach it as signals, some of them
 * from another thread.
 */
#include "Facade/GroupInfoTask.h"
#include "HighLevel/GroupInfoState.h"
#include "support/Facade/UserMachine.h"

#include <thread>

namespace Halmora::Testing {
namespace {

using namespace Facade;
using ::testing::ElementsAre;

const Uri someGroup(L"m://a/b/c");
const std::string someGroupHex = "0C09 6D3A2F2F612F622F63";

// The decoder hands over one object, so the callback moves it out to the caller. A decoding error
// leaves as an exception, and no half-read task is returned.
std::unique_ptr<GroupInfoTask> taskFrom(const SecByteBlock& der)
{
    std::unique_ptr<GroupInfoTask> task;
    ASN1::fromDer(der, [&](BufferedTransformation& source) { task = GroupInfoTask::createFromBER(source); });
    return task;
}

TEST(GroupInfoTask, IsStoredUnderOneKeyPerMember)
{
    const ChangeGroupPermissionTask change(someGroup, {L"x", FPT_Manager});
    const RemoveFromGroupTask removal(someGroup, L"x");

    // The outer lengths follow from the parts: 0x17 is 23, made of 3 bytes of type, 11 of address
    // and 9 of member record. The removal has 3 bytes of bare user instead, so 17, or 0x11.
    EXPECT_EQ(ASN1::toDer(change), fromHex("FF4117 0A0102" + someGroupHex + "FF4506 0C0178 0A0103"));
    EXPECT_EQ(ASN1::toDer(removal), fromHex("FF4111 0A0103" + someGroupHex + "0C0178"));
    EXPECT_TRUE(taskFrom(ASN1::toDer(change))->equals(change));
    EXPECT_EQ(asText(change.taskKey()), "m://a/b/cx");
    EXPECT_EQ(asText(removal.taskKey()), "m://a/b/cx");
    EXPECT_CODE(removal.getMessageToBeSent(), HEC_NotPermittedOperation);
}

TEST(GroupInfoTask, ReadsABareAddressAsARemovalFromTheSameCaskel)
{
    const auto task = taskFrom(fromHex("FF4111 0A0102" + someGroupHex + "0C0178"));
    EXPECT_TRUE(task->equals(RemoveFromGroupTask(someGroup, L"x")));

    // Length 0x0F is 15: 3 for the type, 11 for the address and a lone 0C, a string that ends
    // before its length. Bad structure throws a decoding error, while a well-formed record of
    // unknown type 04 has its own code.
    EXPECT_THROW(taskFrom(fromHex("FF410F 0A0103" + someGroupHex + "0C")), ASN1::BERDecodeErr);
    EXPECT_CODE(taskFrom(fromHex("FF4111 0A0104" + someGroupHex + "0C0178")), HEC_GroupInfoTaskTypeUnknown);
}

/// Each case is the times, in hours by the machine's own clock, at which it looks at a mark that it took in
/// at the first of them.
TEST(ClosingMark, GoesOnceTheMachineHasSeenItsWholeLifetimePassByItsOwnClock)
{
    constexpr std::int64_t hour = 3600;
    constexpr std::int64_t day = 24;
    const SecByteBlock exchange = toBytes("exchange");
    const auto weekly = [](int weeks) {
        std::vector<std::int64_t> looks;
        for (int week = 0; week <= weeks; ++week)
            looks.push_back(7 * day * week);
        return looks;
    };
    // At midnight by UTC, and 20 hours later by a clock ten hours ahead.
    const auto switchingDaily = [](int days) {
        std::vector<std::int64_t> looks;
        for (int each = 0; each <= days; ++each) {
            looks.push_back(each * day);
            looks.push_back(each * day + 30);
        }
        return looks;
    };
    // How the time passes matters as much as how much of it does. Thirteen steps of 7 days use up
    // the lifetime, but a single step of 100 days, or of 91 after the clock was set back, does
    // not. Switching for 75 days makes 76 forward steps of 30 hours, 2280 hours or 95 days, so
    // simply adding up forward steps would drop the mark too early.
    const struct {
        const char* what;
        std::vector<std::int64_t> looks;
        bool kept;
    } cases[] = {
        {"weekly for 91 days", weekly(13), false},
        {"weekly for 84 days", weekly(12), true},
        {"a clock that jumps 100 days ahead", {0, 100 * day}, true},
        {"a clock set back a month, then 91 days on", {0, -30 * day, 61 * day}, true},
        {"a clock switched daily to ten hours ahead for 75 days", switchingDaily(75), true},
        {"a clock switched daily to ten hours ahead for 91 days", switchingDaily(91), false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        ProfileCollections maps;
        maps.closeExchange(exchange, ClosingMark::Withdrawn);
        for (const std::int64_t look : each.looks) {
            // What this machine holds comes back from its file.
            ASN1::fromDer(ASN1::toDer(maps.markHolding), maps.markHolding);
            maps.holdMarks(1'700'000'000 + look * hour);
        }
        EXPECT_EQ(maps.isClosed(exchange, ClosingMark::Withdrawn), each.kept);
    }
}

TEST(ClosingMark, TakesThePlaceOfASentMessageThatAnEarlierBuildKeptWhole)
{
    ProfileCollections maps;
    const SecByteBlock key = toBytes("exchange and type");
    maps.sentMessages.insert(key, ICA::SentMessage());
    maps.commitAll();
    ASSERT_TRUE(maps.isSent(key));

    // This call turns the whole message into a mark. isSent must answer true at every stage,
    // before and after the commit, or the message could count as unsent.
    maps.holdMarks(ASN1::currentTime());
    EXPECT_TRUE(maps.sentMessages.empty());
    EXPECT_TRUE(maps.isSent(key));
    maps.commitAll();
    EXPECT_TRUE(maps.isSent(key));
}

TEST(AdminDomainKeyRing, HidesARemovedCredentialButStillListsItsCloud)
{
    const Uri cloud(L"memory://");
    const auto credential = [](const wchar_t* user) {
        return std::make_unique<AuthData>(user, CredentialType::UserAndSecret, L"secret");
    };
    AdminDomainKeyRing ring;
    ring.addAuthData(cloud, credential(L"first"));
    ring.addAuthData(cloud, credential(L"second"));
    ring.commit();
    // Before the commit the second credential replaced the first; once committed, the entry is
    // fixed and has to be erased, not overwritten.
    EXPECT_CODE(ring.addAuthData(cloud, credential(L"third")), HEC_MergeableMapImmutableObjectCannotBeReset);
    EXPECT_EQ(ring.getAuthData(cloud)->user, L"second");

    ring.erase(cloud.toString());
    EXPECT_EQ(ring.getAuthData(cloud), nullptr);
    EXPECT_THAT(ring.listDomains(), ElementsAre(std::pair(cloud, std::wstring(L"second"))));
}

class GroupRecord : public ::testing::Test {
protected:
    GroupRecord()
    {
        GroupStats stats;
        stats.groupName = L"n";
        stats.groupUri = someGroup;
        record.emplace(stats, ICA::AgreementCredentialsId(ICA::KeyType::RSA4096, 2));
        record->attachGroupInfo(group);
        record->connectChangedSignal([this](const Uri&) { ++changes; });
    }

    void report(HalmoraErrorCode code)
    {
        // The write lock is a temporary, so it is held until the end of this statement and
        // released before the caller looks at the record.
        group->getStateOwner().writeLock()->setIdleWithError(HALMORA_ERROR_FROM(code));
    }

    const ICA::AgreementCredentials& credentials = testUser(ann).agreement;
    const std::shared_ptr<HighLevel::GroupInfo> group = std::make_shared<HighLevel::GroupInfo>(
        credentials.certificate, someGroup, credentials.privateKey->clone(), nullptr, nullptr);
    std::optional<GroupInfoRecord> record;
    std::atomic<int> changes = 0;
};

TEST_F(GroupRecord, StoresNothingOfItsLocalState)
{
    record->setStatus(GRS_Broken);
    const SecByteBlock der = ASN1::toDer(*record);
    // Length 0x1C is 28: 20 bytes of group stats and 8 of credentials id, where 0A0101 is the key
    // type and 020102 the id 2. Neither the status nor the attached group has a place in it, so
    // reading resets both.
    EXPECT_EQ(der, fromHex("FF441C FF2B11 0C016E" + someGroupHex + "020101 3006 0A0101 020102"));

    ASN1::fromDer(der, *record);
    EXPECT_EQ(record->getStatus(), GRS_New);
    EXPECT_EQ(record->getGroupInfo(), nullptr);
}

TEST_F(GroupRecord, ShowsThatItsGroupIsDownloading)
{
    group->getStateOwner().writeLock()->setState(HighLevel::GroupInfoState::Downloading);
    for (const auto& [status, shown] : {std::pair(GRS_New, GRS_NewDownloading),
                                        {GRS_Downloaded, GRS_DownloadedDownloading},
                                        {GRS_Leaving, GRS_Leaving},
                                        {GRS_Broken, GRS_Broken},
                                        {GRS_Downloaded, GRS_Broken}}) {
        record->setStatus(status);
        EXPECT_EQ(record->getStatus(), shown);
    }
    // The shown status takes four new values: NewDownloading, DownloadedDownloading, Leaving and
    // Broken. Setting Downloaded on a Broken record changes nothing, so it must not signal.
    EXPECT_EQ(changes, 4);
}

TEST_F(GroupRecord, LosesAccessOverANewRefusalOnly)
{
    const LogCapture log;
    report(offline);
    EXPECT_EQ(record->getStatus(), GRS_New);

    for (const auto refusal :
         {HEC_CloudAuthenticationError, HEC_CloudUriDeleted, HEC_GroupInfoNoKEKForUser}) {
        report(refusal);
        EXPECT_EQ(record->getStatus(), GRS_AccessLost);
        record->setStatus(GRS_Downloaded);
        // The group fires again without a new refusal, and this must not take the record back to
        // AccessLost.
        group->setIdle();
        EXPECT_EQ(record->getStatus(), GRS_Downloaded);
    }
    EXPECT_TRUE(log.contains(HEC_GroupInfoFiredOrDeleted));
}

TEST_F(GroupRecord, MayBeDestroyedWhileItsGroupFires)
{
    std::jthread firing([this](const std::stop_token& stop) {
        while (!stop.stop_requested())
            group->setIdle();
    });
    ASSERT_TRUE(eventually([this] { return changes > 0 && record->getStatus() == GRS_New; }));
    record.reset();
    // Assigning an empty jthread requests a stop and joins, so no other thread is firing when the
    // count is taken. If the assertion above fails, the destructor does the same before the
    // fixture's members go.
    firing = {};

    const int before = changes;
    group->setIdle();
    EXPECT_EQ(changes, before);
}

} // namespace
} // namespace Halmora::Testing
