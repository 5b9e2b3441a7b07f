/*
 * Checks how a VersionSentinel keeps its id and verdict in a file, and when it asks a provider for
 * a new verdict. The fixture supplies a temporary directory, a settable clock and a list of the
 * verdicts announced through versionStatusSignal. Every start() loads the same file into a new
 * sentinel, so what a second one knows of the first has come through that file.
 */
#include "LowLevel/VersionSentinel.h"

#include "Util/ASN1/Record.h"
#include "Util/Notifications.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using namespace LowLevel;
using testing::ElementsAre;

// Fails every query, so a verdict seen after a call is the sentinel's own, and calls shows whether
// it asked.
struct CountingProvider : IVersionStatusProvider {
    HalmoraErrorCode fetchVersionStatus() override
    {
        ++calls;
        return HEC_LowLevelNetworkConnectionError;
    }
    HalmoraErrorCode sendError(const std::wstring&) override { return HEC_NoError; }

    int calls = 0;
};

class Sentinel : public testing::Test {
protected:
    // The first test spells this moment out as the stored time, so the two must change together.
    Sentinel() { clock.set(1'700'000'000); }

    std::unique_ptr<VersionSentinel> start()
    {
        auto sentinel = std::make_unique<VersionSentinel>(directory.wide());
        sentinel->loadOrCreate();
        return sentinel;
    }

    /// With the verdict "unsupported", and a field that only a later version knows.
    void writeMarker(std::uint32_t format, const VersionNumber& version)
    {
        CryptoPP::ByteQueue der;
        const VersionStatus status = VS_Unsupported;
        const std::int64_t now = clock.now();
        ASN1::encodeRecord(der, Tag::VersionSentinel, format, std::wstring(L"ID"), version,
                           ASN1::EnumeratedField{status}, ASN1::TimeField{now}, true);
        writeFile(file, asText(takeAll(der)));
    }

    const TempDir directory;
    const std::filesystem::path file = directory / "profile.global";
    ASN1::ScopedClock clock;
    std::vector<VersionStatus> announced;
    // Declared after announced, so it disconnects before the vector that its slot appends to is
    // destroyed.
    const boost::signals2::scoped_connection listener =
        versionStatusSignal.connect([this](VersionStatus status) { announced.push_back(status); });
};

TEST_F(Sentinel, MakesItsIdOnceAndStoresItInTheDocumentedForm)
{
    const std::string id = StringHelper::toUtf8(start()->getVersionId());
    EXPECT_THAT(id, testing::MatchesRegex("[0-9A-F]{40}"));
    EXPECT_NE(id, std::string(40, '0'));
    EXPECT_EQ(StringHelper::toUtf8(start()->getVersionId()), id);

    // 128 needs the two bytes 0080, as DER integers are signed; the content is thus 3 + 3 + 4 + 3
    // = 13 bytes, or 0D.
    EXPECT_EQ(ASN1::toDer(VersionNumber(1, 2, 128, 0)), fromHex("FF3E0D 020101 020102 02020080 020100"));
    // The dots match the length byte, which depends on the current version's numbers. Hex 28 is
    // the id's 40 characters, and 13 the time's 19.
    EXPECT_THAT(toHex(toBytes(readFile(file))),
                testing::MatchesRegex("FF3B..0201020C28" + toHex(toBytes(id)) +
                                      toHex(ASN1::toDer(VersionNumber::current())) + "0A01001813" +
                                      toHex(toBytes("20231114221320.000Z"))));
}

TEST_F(Sentinel, TakesAVerdictOnlyFromItsOwnVersionAndAnIdOnlyFromItsOwnFormat)
{
    writeMarker(2, VersionNumber::current());
    EXPECT_EQ(start()->checkVersion(nullptr), VS_Unsupported);

    writeMarker(2, VersionNumber(0, 0, 0, 1));
    const auto upgraded = start();
    EXPECT_EQ(upgraded->checkVersion(nullptr), VS_Unknown);
    EXPECT_EQ(upgraded->getVersionId(), L"ID");

    writeMarker(3, VersionNumber::current());
    const std::wstring newId = start()->getVersionId();
    EXPECT_NE(newId, L"ID");
    EXPECT_EQ(start()->getVersionId(), newId);
    // Only the first marker's verdict is announced; those of the other version and the other
    // format are dropped silently.
    EXPECT_THAT(announced, ElementsAre(VS_Unsupported));
}

TEST_F(Sentinel, LetsOnlyAnAcceptanceAge)
{
    const auto provider = std::make_shared<CountingProvider>();
    const auto sentinel = start();
    sentinel->setStatus(VS_Accepted);
    clock.advance(3599);
    EXPECT_EQ(sentinel->checkVersion(provider), VS_Accepted);
    EXPECT_EQ(provider->calls, 0);
    // At 3600 seconds the acceptance has expired: the provider is asked, and its failure leaves
    // the verdict standing, while without a provider the answer is unknown.
    clock.advance(1);
    EXPECT_EQ(sentinel->checkVersion(provider), VS_Accepted);
    EXPECT_EQ(sentinel->checkVersion(nullptr), VS_Unknown);

    sentinel->setStatus(VS_Outdated);
    clock.advance(100'000);
    EXPECT_EQ(sentinel->checkVersion(provider), VS_Outdated);
    EXPECT_EQ(provider->calls, 1);
}

TEST_F(Sentinel, AnnouncesEveryWarningButWritesOnceAMinuteAndSurvivesAFailedWrite)
{
    const auto sentinel = start();
    const std::string first = readFile(file);
    clock.advance(59);
    sentinel->setStatus(VS_Outdated);
    sentinel->setStatus(VS_Outdated);
    sentinel->setStatus(VS_Accepted);
    EXPECT_EQ(readFile(file), first);
    EXPECT_THAT(announced, ElementsAre(VS_Outdated, VS_Outdated));

    // The minute since the first write is over, but a directory in the file's place makes this one
    // fail. The next setStatus writes in the same second, so a failed write mustn't start a new
    // minute.
    clock.advance(1);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    sentinel->setStatus(VS_Accepted);
    std::filesystem::remove(file);
    sentinel->setStatus(VS_Accepted);
    EXPECT_EQ(start()->checkVersion(nullptr), VS_Accepted);
}

TEST_F(Sentinel, TakesATimeAheadOfTheClockAsLongPast)
{
    constexpr std::int64_t day = 24 * 3600;
    const auto provider = std::make_shared<CountingProvider>();
    const auto sentinel = start();
    // The last write now lies a day ahead. Counted as -86400 seconds ago, it would hold back
    // writes until the clock caught up.
    clock.advance(-day);
    sentinel->setStatus(VS_Outdated);
    EXPECT_EQ(start()->checkVersion(nullptr), VS_Outdated);

    sentinel->setStatus(VS_Accepted);
    clock.advance(-day);
    EXPECT_EQ(sentinel->checkVersion(provider), VS_Accepted);
    EXPECT_EQ(provider->calls, 1);
}

} // namespace
} // namespace Halmora::Testing
