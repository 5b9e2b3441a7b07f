// What a host process can't show: the facade on a thread of the core's pool.

#include "Api/GlobalUserObjects.h"
#include "Util/Logging.h"
#include "support/LowLevel/TestService.h"

#include <boost/thread/thread.hpp>

#include <future>

namespace Halmora::API {
namespace {

using namespace Testing;

class InProcess : public testing::Test {
protected:
    ~InProcess() override { Util::stopLogging(); }

    CoreState init(const std::wstring& regServerType)
    {
        const SecByteBlock noPem;
        return core.coreInit(profileDir, L"memory", regServerType, false, L"", L"", noPem, noPem, noPem);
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

} // namespace
} // namespace Halmora::API
