/*
 * Checks the literal, compressed and encrypted packet filters against octets written out in hex,
 * and then the chain of filters that a file passes through. The tests of single packets mostly use
 * `through`, which feeds a filter, ends the message and returns the output. The tests of the chain
 * keep their filters in `FileChains`, so that they can choose the size of the pieces and look at
 * the output while input is still due.
 */
#include "PacketSupport.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/LiteralPacket.h"

#include <cryptopp/zinflate.h>

namespace Halmora::Testing {
namespace {

using namespace std::string_literals;
using namespace Util;
using namespace Util::ASN1;

/// 2001-09-09T01:46:40Z
constexpr std::int64_t someTime = 1'000'000'000;
// Tag 18 is GeneralizedTime, and its text of 14 digits, `.000` and `Z` has 19 characters, which is
// 0x13.
const std::string someTimeField = "1813" + toHex(toBytes("20010909014640.000Z"));

TEST(LiteralPacket, IsItsHeaderAndChunksOf64KiB)
{
    SecByteBlock full = randomBytes(65536);
    const SecByteBlock rest = randomBytes(4464);
    const auto write = [](const SecByteBlock& data) {
        return through<LiteralDPEncoderFilter>(data, someTime, fromHex("AABB"), 0x80000000, ExtensionList());
    };
    // 0x80000000 takes five octets as an INTEGER, since without the leading 00 its top bit would
    // make it negative.
    const std::string header = "F580" + someTimeField + "0402AABB 02050080000000 3000";

    // Empty data still yields one empty chunk, 0400, before the ends of the data and of the
    // packet.
    EXPECT_EQ(write(noBytes), fromHex(header + "2480 0400 0000 0000"));
    EXPECT_TRUE(write(full + rest) ==
                fromHex(header + "2480 0483010000" + toHex(full) + "04821170" + toHex(rest) + "0000 0000"));
}

TEST(LiteralPacket, OffersItsHeaderBeforeTheData)
{
    Collector output;
    LiteralDPDecoderFilter reader(output.attachment());
    const LiteralDPPacket& packet = reader.getPacket();

    const SecByteBlock start = fromHex("F580" + someTimeField + "0402AABB 020201");
    reader.Put(start, start.size());
    EXPECT_FALSE(packet.isHeaderComplete());
    // Completes the number 0x0102. The header counts as complete from here on, although the
    // extensions are still to come.
    reader.Put(0x02);
    ASSERT_TRUE(packet.isHeaderComplete());
    EXPECT_EQ(packet.getTime(), someTime);
    EXPECT_EQ(packet.getHeaderBytes(), fromHex("AABB"));
    EXPECT_EQ(packet.getNumber(), 0x0102u);

    // One extension: the OID 1.2.3, whose first two arcs share the octet 40 * 1 + 2 = 0x2A, and
    // the value 09.
    feed(reader, fromHex("3009 3007 06022A03 040109  2480 040141 0000 0000"));
    EXPECT_EQ(packet.getExtensions().at(OID(1) + 2 + 3).value, fromHex("09"));
    EXPECT_EQ(asText(output.bytes()), "A");
}

TEST(LiteralPacket, RefusesHeaderValuesThatAreNone)
{
    // Each row spoils one field: a time that reads `X`, a number of 2^32, which 32 bits can't
    // hold, and extensions of indefinite length.
    for (const std::string& fields : {"1801 58 0400 020100 3000"s, someTimeField + "0400 02050100000000 3000",
                                      someTimeField + "0400 020100 30800000"})
        EXPECT_THROW(through<LiteralDPDecoderFilter>(fromHex("F580" + fields + "2480 0400 0000 0000")),
                     BERDecodeErr)
            << fields;
}

/// "ABC" in zlib's format.
const std::string zlibStream = "789C 7374720600 018D00C7";

SecByteBlock compressedPacket(const std::string& algorithm, const SecByteBlock& stream)
{
    return fromHex("F680 0201" + algorithm + "2480") + toDer(stream) + fromHex("0000 0000");
}

TEST(CompressedPacket, WritesZlibAndReadsGzipToo)
{
    const SecByteBlock zlibPacket = compressedPacket("02", fromHex(zlibStream));
    EXPECT_EQ(through<CompressedDataPacketEncoderFilter>(toBytes("ABC")), zlibPacket);
    EXPECT_EQ(asText(through<CompressedDPDecoderFilter>(zlibPacket)), "ABC");

    const SecByteBlock gzipPacket = compressedPacket("04", toBytes(runCommand("seq 20000 | gzip")));
    EXPECT_TRUE(asText(through<CompressedDPDecoderFilter>(gzipPacket)) == runCommand("seq 20000"));
}

TEST(CompressedPacket, RefusesAStreamThatIsUnknownCutOrFollowedByMore)
{
    const auto read = [](const std::string& algorithm, const std::string& stream) {
        through<CompressedDPDecoderFilter>(compressedPacket(algorithm, fromHex(stream)));
    };
    EXPECT_CODE(read("03", zlibStream), HEC_UnknownEnum);
    EXPECT_THROW(read("02", "789C 7374"), CryptoPP::Inflator::UnexpectedEndErr);
    EXPECT_THROW(read("02", ""), CryptoPP::Inflator::Err);
    // The stream already ends with its Adler-32 checksum, 018D00C7, where 0xC7 is 1 + 65 + 66 +
    // 67. One octet more is an error of the packet's form, not of the compression.
    EXPECT_THROW(read("02", zlibStream + "44"), BERDecodeErr);
}

TEST(EncryptedPacket, IsReadWithTheKeyOfItsVersion)
{
    const auto write = [](const IKey& key) {
        Collector packet;
        feed(*key.createEncryptFilter(packet.attachment()), toBytes("ABC"));
        return packet.bytes();
    };
    const AES256Key oldKey(testKey, 1);
    KeyRing ring;
    addKey(ring, oldKey.clone());
    addKey(ring, AES256Key(randomBytes(32), 2).clone());
    addKey(ring, NoEncryptionKey::instance().clone());

    // Each reader gets a ring of its own, because `ring` is needed in every round and is moved
    // into the last reader below.
    for (const auto& [version, key] : ring)
        EXPECT_EQ(asText(through<SymmetricallyEncryptedDPDecoderFilter>(write(*key), cloneKeys(ring))),
                  "ABC");
    EXPECT_NE(write(oldKey), write(oldKey));
    // Without encryption the packet keeps its form, with a salt of 32 octets, but the plain 414243
    // follows with no random block before it.
    EXPECT_THAT(toHex(write(NoEncryptionKey::instance())), testing::MatchesRegex("F780"
                                                                                 "020500FFFFFFFF"
                                                                                 "0420.{64}"
                                                                                 "2480"
                                                                                 "0403414243"
                                                                                 "0000"
                                                                                 "0000"));

    const LogCapture log;
    Collector output;
    SymmetricallyEncryptedDPDecoderFilter reader(std::move(ring), output.attachment());
    // The key bytes equal those of version 1, so it is the version 3, absent from the ring, that
    // makes the reader refuse.
    EXPECT_CODE(feed(reader, write(AES256Key(testKey, 3))), HEC_KeysOutOfDateError);
    EXPECT_EQ(output.size, 0u);
    EXPECT_TRUE(log.contains(HEC_KeysOutOfDateError));
}

TEST(EncryptedPacket, RefusesAnUnknownCipherAndACiphertextWithoutItsRandomBlock)
{
    EXPECT_CODE(through<SymmetricallyEncryptedDataPacketEncoderFilter>(noBytes, testKey, 0,
                                                                       SymmetricEncryptionAlgID{7}),
                HEC_UnknownEnum);
    EXPECT_THROW(through<SymmetricallyEncryptedDPDecoderFilter>(
                     fromHex("F780 020100 0401AA 2480 0401BB 0000 0000"), AES256Key(testKey, 0)),
                 BERDecodeErr);
}

/// The chains through which a file goes up and comes down.
struct FileChains {
    // Members are built in this order and destroyed in reverse, so the key and each collector must
    // stand before the filters that use them.
    const AES256Key key{testKey, 5};
    Collector stored;
    // Data is compressed, put into literal chunks, encrypted and then covered by the MAC. Each
    // filter owns the next one, which is why `release` gives up the encrypting filter.
    CompressedDataPacketEncoderFilter writer{new LiteralDPEncoderFilter(
        someTime, noBytes, 0, ExtensionList(),
        key.createEncryptFilter(
               new IntegrityPacket(testKey, 5, randomBytes(integritySaltSize), stored.attachment()))
            .release())};
    Collector restored;
    IntegrityProtectedDPFilter reader{
        key, new SymmetricallyEncryptedDPDecoderFilter(
                 key, new LiteralDPDecoderFilter(new CompressedDPDecoderFilter(restored.attachment())))};
};

TEST(PacketChain, RestoresAFileFromPiecesOfAnySize)
{
    const SecByteBlock mixed = randomBytes(70'000) + toBytes(runCommand("seq 20000"));
    for (const SecByteBlock& file : {SecByteBlock(), mixed}) {
        for (const std::size_t pieceSize : std::initializer_list<std::size_t>{1, 64, 257, 10'000, whole}) {
            FileChains chains;
            feed(chains.writer, file, pieceSize);
            feed(chains.reader, chains.stored.bytes(), pieceSize);
            EXPECT_TRUE(chains.restored.bytes() == file) << pieceSize;
            EXPECT_EQ(chains.stored.messageEnds, 1);
            EXPECT_EQ(chains.restored.messageEnds, 1);
        }
    }
}

TEST(PacketChain, HoldsLittleBackAndEndsItsOutputOnlyAfterTheMac)
{
    // One literal chunk and the compressor's window.
    constexpr std::size_t mayBeHeldBack = 160 * 1024;
    const SecByteBlock file = randomBytes(1 << 20);
    FileChains chains;

    chains.writer.Put(file, file.size());
    // More than 1048576 - 163840 = 884736 octets must be out already. Random data doesn't shrink,
    // so the two sizes can be compared.
    EXPECT_GT(chains.stored.size, file.size() - mayBeHeldBack);
    chains.writer.MessageEnd();

    const SecByteBlock stored = chains.stored.bytes();
    constexpr std::size_t macAndEnd = 2 + 64 + 2;
    chains.reader.Put(stored, stored.size() - macAndEnd);
    EXPECT_GT(chains.restored.size, file.size() - mayBeHeldBack);
    EXPECT_CODE(chains.reader.MessageEnd(), HEC_SerHashVerificationError);
    // Plaintext has gone out unverified by now, so whoever receives it must wait for the message
    // end before relying on it.
    EXPECT_EQ(chains.restored.messageEnds, 0);
}

} // namespace
} // namespace Halmora::Testing
