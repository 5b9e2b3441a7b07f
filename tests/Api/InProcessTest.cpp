// What a host process can't show: the facade on a thread of the core's pool, and what it leaves for the exit.

#include "Api/GlobalUserObjects.h"
#include "LowLevel/Simulation/LocalDb.h"
#include "Util/Logging.h"
#include "support/LowLevel/TestService.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <future>

namespace {

std::atomic<int> exitHandlersRegistered = 0;

} // namespace

// This program is linked with `--wrap=__cxa_atexit`, so that these count what is registered to run at exit.
extern "C" int __real___cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" int __wrap___cxa_atexit(void (*function)(void*), void* argument, void* dso)
{
    ++exitHandlersRegistered;
    return __real___cxa_atexit(function, argument, dso);
}

namespace Halmora::API {
namespace {

using namespace Testing;

class InProcess : public testing::Test {
protected:
    ~InProcess() override { Util::stopLogging(); }

    /// "kelvara" for the loopback service, "local" for the offline simulation.
    CoreState init(const std::wstring& regServerType)
    {
        const SecByteBlock noPem;
        return core.coreInit(profileDir, L"memory", regServerType, false, L"", L"", noPem, noPem, noPem);
    }

    void signUpOffline(const std::wstring& email)
    {
        ASSERT_EQ(core.preGenerateUserSignKey(ICA::KeyType::RSA1024), HEC_NoError);
        ASSERT_EQ(core.regRegisterUser(profileDir, email, L"password", L"Carol", L"Tester", L""),
                  UserStatus::NotVerified);
        ASSERT_EQ(core.regVerifyCode(LowLevel::LocalDb::instance()->getValidationCode(email)),
                  UserStatus::Verified);
        ASSERT_EQ(core.regVerifyCheck(L"password", true), UserStatus::NoCloudCredential);
        ASSERT_EQ(
            core.rpSetCloudCredentials(L"memory", CredentialType::UserAndSecret, email + L"|secret", true),
            UserStatus::Ok);
    }

    const TestService service;
    const TempDir disk;
    const std::wstring profileDir = disk.wide() + L"Profile/";
    GlobalUserObjects core;
};

TEST_F(InProcess, AWorkerThatIsInterruptedInACallEndsWithoutAReport)
{
    ASSERT_EQ(init(L"kelvara"), CoreState::Initialised);
    std::promise<void> interrupted;
    bool passed = false;
    boost::thread worker([&, go = interrupted.get_future()] {
        go.wait();
        try {
            core.rpLoadWithPassword(profileDir, L"carol@example.com", L"password");
        } catch (const boost::thread_interrupted&) {
            passed = true;
        }
    });
    worker.interrupt();
    interrupted.set_value();
    worker.join();

    EXPECT_TRUE(passed);
    EXPECT_EQ(service.requestCount("senderror"), 0u);
}

TEST(CallbackScope, KeepsAnInterruptionForTheCallbackWhoseCallMetIt)
{
    const CallbackScope outer;
    CallbackScope::noteInterruption();
    {
        // A call from the callback has caused another callback.
        const CallbackScope inner;
        EXPECT_FALSE(inner.wasInterrupted());
    }
    EXPECT_TRUE(outer.wasInterrupted());
}

TEST_F(InProcess, TheExitHandlerIsRegisteredOncePerProcess)
{
    ASSERT_EQ(init(L"local"), CoreState::Initialised);
    ASSERT_NO_FATAL_FAILURE(signUpOffline(L"carol@example.com"));
    const SecByteBlock masterKey = core.rpGetMasterkey();
    const SecByteBlock mark = toBytes("mark");
    const auto again = [&] {
        ASSERT_EQ(core.coreDispose(), CoreState::Disposed);
        ASSERT_EQ(init(L"local"), CoreState::Initialised);
        core.rpLoadWithMasterkey(profileDir, masterKey);
        core.lpInit(profileDir);
        core.lpSetAdditionaldata(L"key", mark);
        ASSERT_EQ(core.lpGetAdditionaldata(L"key"), mark);
    };
    // What the first use of anything registers is not the point.
    again();
    const int registered = exitHandlersRegistered;
    for (int round = 0; round < 3; ++round)
        again();
    EXPECT_EQ(exitHandlersRegistered, registered);
}

} // namespace
} // namespace Halmora::API
