#include "HighLevel/DirectoryMemento.h"
#include "HighLevel/FileStats.h"
#include "HighLevel/SerializableMemento.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using namespace HighLevel;

SecByteBlock element(std::string_view identifier, const SecByteBlock& content)
{
    const auto length = static_cast<byte>(content.size());
    return fromHex(identifier) + fromHex(length < 0x80 ? "" : "81") + SecByteBlock(&length, 1) + content;
}

SecByteBlock text(std::string_view utf8)
{
    return element("0C", toBytes(utf8));
}

/// A directory's entry, whose keys have one byte each.
SecByteBlock entry(std::string_view name, std::string_view uri, std::string_view keys = "",
                   std::string_view time = "20170714024000.000Z")
{
    return element("FE", text(name) + text(uri) + fromHex("0A0101") + element("18", toBytes(time)) +
                             element("FB", fromHex(keys)) + fromHex("3000"));
}

SecByteBlock listing(const SecByteBlock& entries)
{
    return element("FF1F", entries);
}

TEST(ObjectRecords, HaveTheirStoredForms)
{
    const SerializableMemento memento(Uri(L"m://a/p/1"), Uri(L"m://a/p/2"));
    const SecByteBlock storedMemento =
        element("30", text("INVALID") + fromHex("0205 00FFFFFFFF") + text("m://a/p/2") + text("m://a/p/1"));
    EXPECT_EQ(memento.toBytes(), storedMemento);
    EXPECT_EQ(SerializableMemento(storedMemento).storedVersion, -1);
    EXPECT_EQ(SerializableMemento(storedMemento).parentUri, memento.parentUri);

    const FileStats stats(1'500'000'000, 0x80000000, "AB");
    const SecByteBlock storedStats =
        element("30", fromHex("0402 4142  0205 0080000000") + element("18", toBytes("20170714024000.000Z")));
    EXPECT_EQ(stats.toBytes(), storedStats);
    EXPECT_EQ(FileStats(storedStats), stats);
}

TEST(DirectoryMemento, WritesChildrenByUriAndKeysByVersion)
{
    const std::string key1 = "FA09 0A0101 020101 0401AA";
    const std::string key3 = "FA09 0A0101 020103 0401BB";
    const std::string laterKey3 = "FA09 0A0101 020103 0401CC";

    const DirectoryMemento read(
        listing(entry("a", "m://a/p/2", key3 + key1 + laterKey3) + entry("b", "m://a/p/1")));

    EXPECT_EQ(read.toBytes(), listing(entry("b", "m://a/p/1") + entry("a", "m://a/p/2", key1 + laterKey3)));
    EXPECT_FALSE(read.byUri.begin()->second.parentUploadPending);
}

TEST(DirectoryMemento, KeepsNamesAndUrisConsistentWhenEitherIsListedTwice)
{
    const DirectoryMemento read(listing(entry("twin", "m://a/p/1") + entry("twin", "m://a/p/2") +
                                        entry("old", "m://a/p/3") + entry("new", "m://a/p/3")));

    const std::map<std::wstring, Uri> names{{L"twin", Uri(L"m://a/p/2")}, {L"new", Uri(L"m://a/p/3")}};
    EXPECT_EQ(read.byName, names);
    EXPECT_EQ(read.byUri.size(), 3U);
}

TEST(DirectoryMemento, AcceptsNothingThatItCouldNotWriteAgain)
{
    DirectoryMemento read(listing(entry("late", "m://a/p/1", "", "21000101000000.000Z")));
    const SecByteBlock clamped = listing(entry("late", "m://a/p/1", "", "20380119031407.000Z"));
    EXPECT_EQ(read.toBytes(), clamped);

    EXPECT_THROW(ASN1::fromDer(listing(entry("a", "m://a/p/2") + entry("b", "m://a/p/")), read),
                 ASN1::BERDecodeErr);
    EXPECT_EQ(read.toBytes(), clamped);
    EXPECT_CODE(ASN1::toDer(SerializableMetadata(Uri(L"m://a/p/"))),
                HEC_SerializableSerUriHasNoFileIDWhileEncoding);
}

} // namespace
} // namespace Halmora::Testing
