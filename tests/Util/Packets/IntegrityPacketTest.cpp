/*
 * Checks the writer and the reader of the integrity packet against MACs that the `openssl` command
 * computes. `headerFields` and `dataField` make up what stands before the MAC, `opensslMac`
 * computes the MAC over it, and `read` runs the result through the verifying filter. Both sides
 * must use the same key, version and salt, since the MAC key is derived from all three.
 */
#include "Util/ASN1/IntegrityPacket.h"

#include "PacketSupport.h"

#include <array>

namespace Halmora::Testing {
namespace {

using namespace std::string_literals;
using namespace Util;
using namespace Util::ASN1;

const AES256Key key(testKey, 200);
const std::string salt(2 * integritySaltSize, '5');
const std::string dataField = "2480 0403414243 0000";

std::string headerFields(const std::string& algorithm = "02")
{
    return "020200C8 0440" + salt + "0A01" + algorithm;
}

/// The MAC of the covered octets, by the `openssl` command.
std::string opensslMac(const std::string& digest, const std::string& covered)
{
    // The secret is the key followed by an ASCII label that ends in the key's version in decimal.
    // Two iterations yield 64 octets for each digest, however long its MAC is.
    const std::string macKey =
        opensslPbkdf2(digest, toHex(testKey) + toHex(toBytes("Kelvara-integrity200")), salt, 2, 64);
    const TempDir directory;
    writeFile(directory / "covered", asText(fromHex(covered)));
    // Whirlpool comes from the legacy provider. Naming one provider keeps the default one from
    // loading by itself, so both are named.
    return toHex(
        toBytes(runCommand("openssl dgst -provider legacy -provider default -binary -" + digest +
                           " -mac HMAC -macopt hexkey:" + macKey + " " + (directory / "covered").string())));
}

SecByteBlock read(const std::string& packet)
{
    return through<IntegrityProtectedDPFilter>(fromHex(packet), key);
}

TEST(IntegrityPacket, EndsWithTheMacThatOpensslComputes)
{
    for (const auto& [data, field] :
         {std::pair<std::string, std::string>{"ABC", dataField}, {"", "2480 0400 0000"}}) {
        // The MAC covers the packet from its tag through the 0000 that ends the data.
        const std::string covered = "F880" + headerFields() + field;
        EXPECT_EQ(through<IntegrityPacket>(toBytes(data), testKey, 200, fromHex(salt)),
                  fromHex(covered + "0440" + opensslMac("sha512", covered) + "0000"));
    }
}

TEST(IntegrityPacket, VerifiesEveryHashThatAnotherWriterMayUse)
{
    const std::array<std::string, 3> hashes[] = {{"00", "sha256", "0420"},
                                                 {"01", "sha384", "0430"},
                                                 {"02", "sha512", "0440"},
                                                 {"03", "whirlpool", "0440"}};
    for (const auto& [algorithm, digest, macHeader] : hashes) {
        const std::string covered = "F880" + headerFields(algorithm) + dataField;
        EXPECT_EQ(asText(read(covered + macHeader + opensslMac(digest, covered) + "0000")), "ABC") << digest;
    }
    EXPECT_CODE(read("F880" + headerFields("04") + dataField), HEC_IntegrityPacketUnknownHashAlgorithm);
}

TEST(IntegrityPacket, DoesNotCompleteWithoutItsWholeMac)
{
    const std::string covered = "F880" + headerFields() + dataField;
    const std::string mac = opensslMac("sha512", covered);

    // No MAC, an empty one, its first 32 octets, and the right one with an octet added.
    for (const std::string& end :
         {"0000"s, "0400 0000"s, "0420" + mac.substr(0, 64) + "0000", "0441" + mac + "00 0000"})
        EXPECT_CODE(read(covered + end), HEC_SerHashVerificationError);

    const SecByteBlock packet = fromHex(covered + "0440" + mac);
    for (std::size_t size = 0; size < packet.size(); ++size)
        EXPECT_CODE(read(toHex({packet.data(), size})), HEC_SerHashVerificationError);

    // Behind a good MAC, a flaw is one of form.
    EXPECT_THROW(read(toHex(packet) + "00"), CryptoPP::BERDecodeErr);
    EXPECT_THROW(read(toHex(packet) + "0400 0000"), CryptoPP::BERDecodeErr);
}

// The trailing octet makes the source stop without a message end, so the reader can't wait for one to object.
TEST(IntegrityPacket, ADefiniteLengthDoesNotLetAForgerLeaveTheMacOut)
{
    // The length 0x52 is 82 octets: 4 + 66 + 3 of header fields and 9 of data. The packet thus
    // ends where its MAC would begin.
    const SecByteBlock forged = fromHex("F852" + headerFields() + dataField + "FF");
    EXPECT_CODE(
        CryptoPP::StringSource(forged, forged.size(), true, new IntegrityProtectedDPFilter(key, nullptr)),
        HEC_SerHashVerificationError);
}

TEST(IntegrityPacket, AHardFlushEndsItAndNoDataMayFollow)
{
    Collector packet;
    IntegrityPacket writer(testKey, 200, fromHex(salt), packet.attachment());
    // A hard flush before any data doesn't end the packet; the one after the `A` does, and the
    // message end then adds no second end.
    writer.Flush(true);
    writer.Put('A');
    writer.Flush(false);
    EXPECT_EQ(packet.messageEnds, 0);

    writer.Flush(true);
    writer.MessageEnd();
    EXPECT_EQ(packet.messageEnds, 1);
    EXPECT_EQ(asText(read(toHex(packet.bytes()))), "A");
    EXPECT_CODE(writer.Put('B'), HEC_IntegrityPacketPutAfterEnd);
}

} // namespace
} // namespace Halmora::Testing
