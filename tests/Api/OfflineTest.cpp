// What the exports can't reach: the offline simulation, and results that they drop.

#include "Api/GlobalUserObjects.h"
#include "LowLevel/Simulation/LocalDb.h"
#include "Util/Logging.h"
#include "support/LowLevel/TestService.h"

namespace Halmora::API {
namespace {

using namespace Testing;
using testing::ElementsAre;
using testing::HasSubstr;
using enum Facade::MessageHandlingState;

// Each test gets its own loopback service and temporary folder. The destructor's body runs before
// the members go, so logging has stopped by the time either is destroyed.
class Offline : public testing::Test {
protected:
    ~Offline() override { Util::stopLogging(); }

    /// Error reports go to the service all the same.
    CoreState init(GlobalUserObjects& core, const std::wstring& cloudType, const std::wstring& regServerType)
    {
        const SecByteBlock noPem;
        return core.coreInit(profileDir, cloudType, regServerType, false, L"", L"", noPem, noPem, noPem);
    }

    // Needs at least one recorded request, since back() on an empty container is undefined.
    std::string lastReport() const { return service.requests().back().body; }

    const TestService service;
    const TempDir disk;
    // Its initialiser reads `disk`, so it has to be declared after it.
    const std::wstring profileDir = disk.wide() + L"Profile/";
};

TEST_F(Offline, UnknownTypesOfServiceAreRefused)
{
    // `Local` is refused although the next test initialises with `local`, so the case of the
    // letters counts.
    const std::tuple<std::wstring, std::wstring, std::string> cases[] = {
        {L"memory", L"Local", "HEC_UnknownRegserverType"},
        {L"google", L"kelvara", "HEC_GoogleCloudNotSupported"},
        {L"", L"kelvara", "HEC_UnknownCloudType"},
    };
    for (const auto& [cloudType, regServerType, error] : cases) {
        GlobalUserObjects core;
        EXPECT_EQ(init(core, cloudType, regServerType), CoreState::InitFailed);
        EXPECT_THAT(lastReport(), HasSubstr(error));
    }
}

TEST_F(Offline, AUserRegistersAndSyncsWithoutARequest)
{
    const std::wstring email = L"alice@example.com";
    GlobalUserObjects core;
    ASSERT_EQ(init(core, L"memory", L"local"), CoreState::Initialised);
    ASSERT_EQ(core.preGenerateUserSignKey(ICA::KeyType::RSA1024), HEC_NoError);
    EXPECT_EQ(core.preGenerateUserSignKey(ICA::KeyType{2}), HEC_KeyTypeUnsupported);
    ASSERT_EQ(core.regRegisterUser(profileDir, email, L"password", L"Alice", L"Tester", L""),
              UserStatus::NotVerified);
    // The code comes straight from the simulation's database, so verification needs nothing from
    // outside the process. Each status asserted here is the starting point of the next step.
    ASSERT_EQ(core.regVerifyCode(LowLevel::LocalDb::instance()->getValidationCode(email)),
              UserStatus::Verified);
    ASSERT_EQ(core.regVerifyCheck(L"password", true), UserStatus::NoCloudCredential);
    ASSERT_EQ(core.rpSetCloudCredentials(L"memory", CredentialType::UserAndSecret, email + L"|secret", true),
              UserStatus::Ok);
    core.lpInit(profileDir);

    const Uri caskel = core.createGroup(L"Plans", L"memory");
    writeFile(disk / "First/file", "content");
    core.mountGroup(caskel, disk.wide() + L"First");
    core.push(disk.wide() + L"First");
    core.unmountGroup(caskel);
    // Second starts without the file, and First is no longer mounted, so the content read below
    // can only have come through the store.
    core.mountGroup(caskel, disk.wide() + L"Second");
    core.pull(disk.wide() + L"Second");
    EXPECT_EQ(readFile(disk / "Second/file"), "content");
    EXPECT_TRUE(core.getCloudInfo().empty());

    std::vector<Facade::MessageHandlingState> phases;
    // Declared after `phases`, which the lambda refers to, so it disconnects before the vector is
    // destroyed.
    const boost::signals2::scoped_connection listener = core.messageHandlingSignal.connect(
        [&](Facade::MessageHandlingState phase, int, int) { phases.push_back(phase); });
    EXPECT_EQ(core.handleMessages().code, HEC_NoError);
    EXPECT_THAT(phases, ElementsAre(MHS_Started, MHS_Fetched, MHS_Sending, MHS_Finished));
    // Has to be checked before the failing call below, because that one does send a report, which
    // lastReport() then reads.
    EXPECT_EQ(service.requestCount(), 0u);

    // For a kind of credential that it doesn't know, this store throws what is no exception class.
    EXPECT_EQ(core.rpSetCloudCredentials(L"memory", CredentialType::CertificateAndKey, L"", true),
              UserStatus::Error);
    EXPECT_THAT(lastReport(), HasSubstr("Uncaught unknown exception in facade: File: "));
}

} // namespace
} // namespace Halmora::API
