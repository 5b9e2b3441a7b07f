/*
 * Checks the encoders and receivers that write and read BER elements while their data is still
 * arriving. `octetString` returns what an encoder writes, and `SampleReader` sets up a small tree
 * of receivers whose data ends up in a Collector. Many inputs are fed again in pieces of other
 * sizes, because the result must not depend on where a piece ends. Failures are told apart by the
 * text that `messageOf` returns.
 */
#include "PacketSupport.h"
#include "Util/ASN1/DataReceiverFilter.h"
#include "Util/ASN1/FieldReceivers.h"
#include "Util/ASN1/StreamEncoders.h"

namespace Halmora::Testing {
namespace {

using namespace Util::ASN1;
using testing::HasSubstr;

/// Reads [PRIVATE 200] { INTEGER, chunked OCTET STRING }.
struct SampleReader {
    Collector output;
    DataReceiverFilter filter{output.attachment()};
    // Fields are expected in the order in which the children are added. Tag 200 is written FF8148:
    // FF says that the number follows, and 81 48 is 1 * 128 + 72.
    GeneralReceiver& root = filter.makeRoot<GeneralReceiver>(privateConstructed, 200, false);
    UnsignedReceiver<std::uint32_t>& number = root.addChild<UnsignedReceiver<std::uint32_t>>();
    GeneralReceiver& data = root.addChild<UnlimitedLengthOctetStringReceiver2>(filter);
};

SecByteBlock octetString(const std::string& hex, byte classOctet, std::int64_t length,
                         std::size_t pieceSize = whole)
{
    Collector output;
    // With an indefinite length the data is cut into chunks of 255 octets. A definite length
    // counts the content and gives one element without chunks.
    ASNOctetStringBEREncoder writer(classOctet, length, output.attachment(), 255);
    feed(writer, fromHex(hex), pieceSize);
    return output.bytes();
}

TEST(StreamEncoder, CutsDataIntoChunksWhateverPiecesItComesIn)
{
    const std::string block(2 * 255, 'A');
    // A chunk of fewer than 255 octets closes the data, so input that exactly fills its chunks
    // gets an empty one, 0400, at the end.
    const std::pair<std::string, std::string> cases[] = {
        {"", "2480 0400 0000"},
        {"414243", "2480 0403 414243 0000"},
        {block, "2480 0481FF" + block + "0400 0000"},
        {block + block + "01", "2480 0481FF" + block + "0481FF" + block + "040101 0000"},
    };
    for (const auto& [data, element] : cases)
        for (const std::size_t pieceSize : {whole, std::size_t{1}, std::size_t{256}})
            EXPECT_EQ(octetString(data, universalConstructed, indefiniteLength, pieceSize), fromHex(element));

    EXPECT_EQ(octetString(block + "01", universalPrimitive, 256), fromHex("04820100" + block + "01"));
}

TEST(StreamEncoder, RefusesWhatWouldMakeABrokenElement)
{
    const auto failureOf = [](std::size_t dataSize, std::int64_t length) {
        return messageOf<DEREncodeErr>(
            [&] { octetString(std::string(2 * dataSize, '0'), universalPrimitive, length); });
    };
    EXPECT_EQ(failureOf(1, indefiniteLength), "Non-constructed class cannot have indefinite length.");
    EXPECT_EQ(failureOf(255, 254), "Too much information sent then the length specified in the beginning.");
    EXPECT_EQ(failureOf(3, 4), "The information sent is not equal to the length specified in the beginning.");

    ASNGeneralDEREncoder writer(privateConstructed, 200, indefiniteLength, nullptr, 255);
    writer.MessageEnd();
    EXPECT_EQ(takeAll(writer), fromHex("FF8148 80 0000"));
    EXPECT_EQ(messageOf<DEREncodeErr>([&] { writer.Put(0); }), "This ASN object is already ended.");
}

TEST(Receiver, ReadsEveryFormOfAnElementInPiecesOfAnySize)
{
    // The same values in three forms: indefinite lengths with an empty chunk in the middle,
    // definite lengths, and padded ones, where the tag has a leading 80 and the length 84 00000010
    // is 16 octets.
    for (const char* hex : {
             "FF8148 80 020107 2480 040141 0400 04024243 0000 0000",
             "FF8148 0A 020107 2405 0403414243",
             "FF808148 8400000010 02810107 2480 048103414243 0400 0000",
         }) {
        const SecByteBlock element = fromHex(hex);
        for (std::size_t pieceSize = 1; pieceSize <= element.size(); ++pieceSize) {
            SampleReader reader;
            feed(reader.filter, element, pieceSize);
            EXPECT_EQ(reader.number.getValue(), 7u);
            EXPECT_EQ(asText(reader.output.bytes()), "ABC");
            EXPECT_EQ(reader.output.messageEnds, 1);
        }
    }
}

TEST(Receiver, TellsChunksFromContentThatLooksLikeThem)
{
    std::string content;
    for (int count = 0; count < 255 / 3; ++count)
        content += "0481FF";
    const std::string chunk = "0481FF" + content;
    // 1F04 is the tag of an OCTET STRING in its long form. The 1F thus belongs to the second
    // chunk, and it shifts all that follows by one octet.
    const SecByteBlock element =
        fromHex("FF8148 80 020107 2480" + chunk + "1F" + chunk + chunk + chunk + "0000 0000");

    for (std::size_t pieceSize = 1; pieceSize <= element.size(); ++pieceSize) {
        SampleReader reader;
        feed(reader.filter, element, pieceSize);
        ASSERT_EQ(toHex(reader.output.bytes()), content + content + content + content) << pieceSize;
    }
}

TEST(Receiver, HandsBackTheOctetsBehindTheElement)
{
    SampleReader reader;
    const SecByteBlock input = fromHex("FF8148 07 020107 24020400  AABB");
    // `Put` returns how many octets it didn't take. The element has 3 + 1 + 7 = 11 of the 13, and
    // once it is complete, a further `Put` takes nothing.
    EXPECT_EQ(reader.filter.Put(input, input.size()), 2u);
    EXPECT_EQ(reader.filter.Put(input, 3), 3u);
    EXPECT_EQ(reader.number.getPacketData(), fromHex("020107"));
    EXPECT_CODE(reader.data.getPacketData(), HEC_ASN1StreamAssertError);
    EXPECT_CODE(reader.data.getPacketBuffer(), HEC_ASN1StreamAssertError);
}

TEST(Receiver, RefusesMalformedElementsAndDoesNotEndItsOutput)
{
    // A number that announces 0xFFFFFFFF octets is refused as too long, but a chunk may do so, as
    // its data is passed on in pieces, and fails when the input ends. In the row with length 08
    // the fields need 3 + 6 = 9 octets, one more than the root has.
    const std::pair<const char*, const char*> cases[] = {
        {"FF8149", "The decoded tag does not match with the expected tag!"},
        {"DF8148", "The decoded tag does not match with the expected tag!"},
        {"FF 808080808080808081 48", "Machine precision does not allow to decode this tag number."},
        {"FF8148 850100000000", "Length is about to overflow"},
        {"FF8148 80 0280", "Indefinite length packets have to be CONSTRUCTED!"},
        {"FF8148 80 020107 2480 0400 0001", "Indefinite length end is containing other values than zeros!"},
        {"FF8148 80 020107 0000", "Not all data receivers were used but peeked the end 0x00!"},
        {"FF8148 80 0284FFFFFFFF", "too long"},
        {"FF8148 80 020107 2480 2480 2480", "does not match"},
        {"FF8148 00", "ends before its last field"},
        {"FF8148 03 020107 24020400", "ends before its last field"},
        {"FF8148 08 020107 2404 04024142", "ends before its last field"},
        {"FF8148 09 020107 24020400 0500", "behind its last field"},
        {"FF8148 80 020107 24020400 0500 0000", "behind its last field"},
        {"FF8148 80 020107 24020400 00", "input ends"},
        {"FF8148 80 020107 2480 0484FFFFFFFF 41", "input ends"},
        {"", "input ends"},
    };
    for (const auto& row : cases) {
        for (const std::size_t pieceSize : {whole, std::size_t{1}}) {
            SampleReader reader;
            EXPECT_THAT(messageOf([&] { feed(reader.filter, fromHex(row.first), pieceSize); }),
                        HasSubstr(row.second))
                << row.first;
            // The message end says that the element was whole, so it must not follow a failure,
            // even if some data has gone out.
            EXPECT_EQ(reader.output.messageEnds, 0);
        }
    }
}

TEST(ByteStreams, CopyingLeavesWhatTheTargetRefusesAndEndsTheMessage)
{
    const SecByteBlock rest = randomBytes(1000);
    const SecByteBlock input = fromHex("FF8148 08 020107 2403040141") + rest;
    CryptoPP::StringStore source(input.data(), input.size());
    SampleReader reader;

    // The copy has to heed the count that `Put` returns, or the 1000 octets behind the element
    // would be lost from the source.
    Util::copyAllBytes(source, reader.filter);

    EXPECT_EQ(reader.output.messageEnds, 1);
    EXPECT_EQ(Util::readAllBytes(source), rest);
}

} // namespace
} // namespace Halmora::Testing
