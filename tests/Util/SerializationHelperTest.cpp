#include "Util/Serialization/SerializationHelper.h"

#include "Util/ASN1/ASNObjects.h"
#include "Util/ScopeGuard.h"
#include "support/Util/TestSupport.h"

#include <csignal>

#include <sys/resource.h>

namespace Halmora::Testing {
namespace {

using namespace Util;
using namespace Util::SerializationHelper;
using ASN1::Asn1String;
namespace fs = std::filesystem;

/// While the guard lives, writing beyond this size fails as it would on a full disk.
ScopeGuard limitFileSize(rlim_t size)
{
    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{size, usual.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
    return ScopeGuard([=] {
        setrlimit(RLIMIT_FSIZE, &usual);
        std::signal(SIGXFSZ, handler);
    });
}

TEST(Base64, BreaksLinesOnRequestAndSkipsWhatIsNotOfItsAlphabet)
{
    EXPECT_EQ(asText(base64Encode(toBytes("foobarb"), 0)), "Zm9vYmFyYg==");
    EXPECT_EQ(asText(base64Encode(toBytes("foobarb"), 8)), "Zm9vYmFy\nYg==\n");
    EXPECT_EQ(asText(base64Encode(toBytes("foobar"), 8)), "Zm9vYmFy\n");
    EXPECT_EQ(asText(base64Decode("Zm9v\r\nYmFy \xFF*Yg==\n")), "foobarb");
}

TEST(SavedFile, IsPrivateAndMakesItsDirectories)
{
    const TempDir directory;
    const std::wstring path = directory.wide() + L"new/\u00E4/record";
    ASSERT_EQ(saveToUnencryptedFileASN(Asn1String(L"a longer text"), path), SerializationSuccess);
    ASSERT_EQ(saveToUnencryptedFileASN(Asn1String(L"text"), path), SerializationSuccess);

    const fs::path file = directory / "new/\xC3\xA4/record";
    EXPECT_EQ(readFile(file), "\x0C\x04text");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    Asn1String loaded;
    EXPECT_EQ(loadFromUnencryptedFileASN(loaded, path), SerializationSuccess);
    EXPECT_EQ(loaded, L"text");
}

TEST(SavedFile, AFailedSaveLeavesTheOldFileAndNothingElse)
{
    const TempDir directory;
    const std::wstring path = directory.wide() + L"profile";
    writeFile(directory / "profile", "the only good copy");
    const LogCapture log;

    {
        const ScopeGuard fullDisk = limitFileSize(100'000);
        EXPECT_EQ(saveByteArrToFile(randomBytes(200'000), path), SerializationWriteFailed);
    }
    EXPECT_TRUE(log.contains(HEC_SerFileAccessError));
    const Asn1String unwritable(1, wchar_t{0xD800});
    EXPECT_EQ(saveToUnencryptedFileASN(unwritable, path), SerializationWriteFailed);
    EXPECT_EQ(saveByteArrToFile(SecByteBlock(), path + L"/below a file"), SerializationWriteFailed);
    EXPECT_EQ(saveByteArrToFile(SecByteBlock(), directory.wide()), SerializationWriteFailed);

    EXPECT_EQ(readFile(directory / "profile"), "the only good copy");
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), {}), 1);
}

TEST(SavedFile, AnEncryptedRecordLoadsOrSaysWhyNot)
{
    const TempDir directory;
    const std::wstring path = directory.wide() + L"profile";
    const SecByteBlock key = randomBytes(32);
    const Asn1String saved(20'000, L'x');
    ASSERT_EQ(saveToFileASN(saved, path, key, toBytes("salt")), SerializationSuccess);
    const std::string blob = readFile(directory / "profile");
    Asn1String record(L"untouched");
    SecByteBlock salt;

    std::string altered = blob;
    altered[blob.size() - 3] ^= 1;
    EXPECT_EQ(loadFromByteArrASN(record, toBytes(altered), salt, key), SerializationIntegrityFailed);
    EXPECT_EQ(loadFromByteArrASN(record, toBytes("no blob"), salt, key), SerializationDecodeFailed);
    EXPECT_EQ(loadFromFileASN(path, record, salt, randomBytes(32)), SerializationIntegrityFailed);
    EXPECT_EQ(loadFromFileASN(path + L".missing", record, salt, key), SerializationFileMissing);
    EXPECT_EQ(loadFromFileASN(directory.wide(), record, salt, key), SerializationFileMissing);
    EXPECT_EQ(record, L"untouched");

    EXPECT_EQ(loadFromFileASN(path, record, salt, key), SerializationSuccess);
    EXPECT_TRUE(record == saved);
    EXPECT_EQ(asText(salt), "salt");
}

TEST(SavedFile, ARecordThatCannotReadItselfIsLogged)
{
    const TempDir directory;
    const std::wstring path = directory.wide() + L"empty";
    ASSERT_EQ(saveByteArrToFile(SecByteBlock(), path), SerializationSuccess);
    const LogCapture log;

    ASN1::ASNUnsigned record;
    EXPECT_EQ(loadFromUnencryptedFileASN(record, path), SerializationDecodeFailed);
    EXPECT_TRUE(log.contains(HEC_BerDecodeError));
}

} // namespace
} // namespace Halmora::Testing
