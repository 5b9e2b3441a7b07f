/*
 * Plays the whole fuzz corpus through its targets as an ordinary test. A folder's name picks the
 * target, and that one target then takes its own seeds first and the folder's files after them.
 */
#include "fuzz/Target.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Fuzz {
namespace {

namespace fs = std::filesystem;

/// How the PKCS#8 form of every RSA key begins: the version, then the algorithm.
const SecByteBlock privateKeyStart = Testing::fromHex("020100 300D 06092A864886F70D010101");

void replay(Target& target, const std::string& input)
{
    // Looks for the bytes anywhere in the raw input, before a target expands its placeholders. The
    // failure is recorded without stopping, so the input is still run.
    EXPECT_EQ(input.find(asText(privateKeyStart)), input.npos) << "A private key needs a placeholder.";
    EXPECT_NO_THROW(target.run(input));
}

TEST(Fuzz, NoSeedOrSavedInputBreaksItsTarget)
{
    for (const fs::path& folder : fs::directory_iterator(KELVARA_FUZZ_CORPUS)) {
        SCOPED_TRACE(folder);
        const std::unique_ptr<Target> target = makeTarget(folder.filename().string());
        ASSERT_TRUE(target);

        for (const std::string& seed : target->seeds())
            replay(*target, seed);
        for (const fs::path& file : fs::directory_iterator(folder)) {
            SCOPED_TRACE(file.filename());
            replay(*target, Testing::readFile(file));
        }
    }
}

} // namespace
} // namespace Halmora::Fuzz
