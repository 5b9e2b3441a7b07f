#include "ICA/CertificateSet.h"
#include "Util/Encryption/IKey.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Halmora::Testing {
namespace {

/// What a worker needs of the process's globals to read a group.
void useSharedKeyAndTrust()
{
    const Util::IKey& key = Util::NoEncryptionKey::instance();
    const ICA::Certificate root = ICA::CertStore::instance().getDefault().getIssuerOrSelf();
    if (!key.equals(*key.clone()) || !ICA::TrustedCAs::instance().contains(root))
        std::abort();
}

// The exit handler that stops the workers is registered long before they first use any of these.
TEST(ExitDeathTest, TheSharedKeyAndTheTrustedRootsOutliveEveryExitHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        std::atexit(useSharedKeyAndTrust);
        useSharedKeyAndTrust();
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Halmora::Testing
