#include "Util/ASN1/ASNObjects.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using namespace ASN1;

template <class Record>
SecByteBlock rewritten(const char* hex)
{
    Record record;
    fromDer(fromHex(hex), record);
    return toDer(record);
}

SecByteBlock timeElement(bool utc, std::int64_t seconds)
{
    return toDer([&](BufferedTransformation& target) { derEncodeTime(target, utc, seconds); });
}

TEST(Identifiers, UseTheLongFormFrom31)
{
    const std::pair<std::uint64_t, const char*> cases[] = {{30, "FE00"},
                                                           {31, "FF1F00"},
                                                           {128, "FF810000"},
                                                           {200, "FF814800"},
                                                           {INT64_MAX, "FFFFFFFFFFFFFFFFFF7F00"}};
    for (const auto& expected : cases) {
        const Tag tag{expected.first};
        EXPECT_EQ(toHex(toDer([&](auto& target) { encodeRecord(target, tag); })), expected.second);
        EXPECT_NO_THROW(fromDer(fromHex(expected.second), [&](auto& source) { decodeRecord(source, tag); }));
    }
}

TEST(Records, FieldsTakeTheFormOfTheirTypes)
{
    std::wstring text = L"\u00E9";
    SecByteBlock bytes = fromHex("0102");
    bool flag = true;
    std::uint64_t number = UINT64_MAX;
    std::int64_t time = 0;
    std::uint8_t choice = 0x80;
    const SecByteBlock der = toDer([&](auto& target) {
        encodeRecord(target, Tag::GroupStats, text, bytes, flag, number, TimeField{time},
                     EnumeratedField{choice});
    });
    EXPECT_EQ(der, fromHex("FF2B 2F 0C02C3A9 04020102 0101FF 020900FFFFFFFFFFFFFFFF"
                           "1813 31393730303130313030303030302E3030305A 0A020080"));

    text = {}, bytes = SecByteBlock(), flag = false, number = 0, time = 1, choice = 0;
    fromDer(der, [&](auto& source) {
        decodeRecord(source, Tag::GroupStats, text, bytes, flag, number, TimeField{time},
                     EnumeratedField{choice}, ignoredExtensions);
    });
    EXPECT_EQ(std::tie(text, bytes, flag, number, time, choice),
              std::make_tuple(L"\u00E9", fromHex("0102"), true, UINT64_MAX, 0, 0x80));
}

TEST(Records, MalformedInputIsADecodeError)
{
    const auto read = [](const char* hex) {
        std::uint32_t number = 0;
        SecByteBlock bytes;
        fromDer(fromHex(hex), [&](auto& source) { decodeRecord(source, Tag(21), number, bytes); });
    };
    for (const char* good : {"F5 05 020107 0400", "FF15 05 020107 0400", "F5 80 020107 0400 0000"})
        EXPECT_NO_THROW(read(good)) << good;

    for (const char* bad : {
             "",
             "F6 05 020107 0400",                       // another record
             "D5 05 020107 0400",                       // primitive
             "FF 808080808080808080 15 05 020107 0400", // ten groups
             "F5 06 020107 0400",                       // longer than the input
             "F5 06 020107 0400 00",                    // unread content
             "F5 03 020107 0400",                       // a field outside the record
             "F5 05 020107 0401 00",                    // a field that reaches outside
             "F5 80 020107 0400",                       // no end of contents
             "F5 80 020107 0488 7FFFFFFFFFFFFFFF",      // a length that would exhaust memory
             "F5 09 02050100000000 0400",               // a number wider than its field
         })
        EXPECT_THROW(read(bad), BERDecodeErr) << bad;
}

TEST(Records, AnAbsentOptionalElementLeavesTheSourceAlone)
{
    fromDer(fromHex("FF2B 00"), [](BufferedTransformation& source) {
        BERGeneralDecoder absent(source);
        absent.optional = true;
        absent.InitPrivate(Tag::Key);
        EXPECT_FALSE(absent.present);
        EXPECT_EQ(absent.Skip(1), 0u);
        absent.MessageEnd();
        EXPECT_EQ(source.MaxRetrievable(), 3u);
    });
}

TEST(Records, TextIsReadFromTheNarrowStringTypesOnly)
{
    EXPECT_EQ(rewritten<Asn1String>("13 01 41"), fromHex("0C 01 41"));
    EXPECT_EQ(rewritten<Asn1String>("04 00"), fromHex("0C 00"));
    EXPECT_CODE(rewritten<Asn1String>("1E 02 0041"), HEC_ASN1UnsupportedStringType);
    EXPECT_CODE(rewritten<Asn1String>("2C 00"), HEC_ASN1NotStringType);
    EXPECT_THROW(rewritten<Asn1String>("0C 84 7FFFFFFF 41"), BERDecodeErr);
}

TEST(Records, NamesAndExtensionsAreRewrittenInOneForm)
{
    // A SET of a common name and an address, both as PrintableString.
    EXPECT_EQ(rewritten<ASNName>("301C 311A 3008 0603550403 130141 300E 06092A864886F70D010901 130142"),
              fromHex("301E 310A 3008 0603550403 0C0141 3110 300E 06092A864886F70D010901 160142"));
    // Out of order, without the BOOLEAN, and one OID twice.
    EXPECT_EQ(
        rewritten<ExtensionList>("301B 3006 06012B 040101 3009 06012A 010101 040102 3006 06012B 040103"),
        fromHex("3016 3009 06012A 0101FF 040102 3009 06012B 010100 040101"));
}

TEST(Records, ByteKeysAreOrderedAsUnsignedOctets)
{
    const std::vector<Asn1SecByteBlock> keys = {fromHex(""),     fromHex("00"),   fromHex("01"),
                                                fromHex("0100"), fromHex("7F00"), fromHex("FF")};
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_TRUE(keys[i - 1] < keys[i] && !(keys[i] < keys[i - 1])) << i;
}

TEST(Times, OnlyThoseOf32BitsAreWritten)
{
    EXPECT_EQ(asText(timeElement(false, maxWritableTime)), "\x18\x13"
                                                           "20380119031407.000Z");
    EXPECT_EQ(asText(timeElement(false, minWritableTime)), "\x18\x13"
                                                           "19011213204552.000Z");
    EXPECT_EQ(asText(timeElement(true, 946684800)), "\x17\x0D"
                                                    "000101000000Z");
    EXPECT_CODE(timeElement(false, maxWritableTime + 1), HEC_ASN1TimeEncodingError);
    EXPECT_CODE(timeElement(true, 946684799), HEC_ASN1TimeEncodingError);
}

TEST(Times, LaterOnesAreReadAndNonsenseIsNot)
{
    EXPECT_EQ(parseAsn1Time("20380119031408.000Z", false), maxWritableTime + 1);
    EXPECT_EQ(parseAsn1Time("991231235959Z", true), 4102444799);
    for (const char* bad : {"", "not a time at all..", "20230229000000.000Z", "20230101240000.000Z",
                            "20230101000000.000", "-0230101000000.000Z"})
        EXPECT_THROW(parseAsn1Time(bad, false), BERDecodeErr) << bad;
}

} // namespace
} // namespace Halmora::Testing
