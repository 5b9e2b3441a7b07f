/*
 * Checks the nested format of an encrypted blob: an outer element with a salt, in it an integrity
 * packet, and in that an encrypted packet. `wrap` and `protect` build one or two of the outer
 * layers around chosen content, so that a test can place damage at an exact depth. The `openssl`
 * helpers take a blob apart and decrypt it, or encrypt the content of one, as a second opinion on
 * the format.
 */
#include "Util/Encryption/SaltedBlob.h"

#include "PacketSupport.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/Record.h"
#include "Util/Encryption/KeyDerivation.h"

#include <regex>

namespace Halmora::Testing {
namespace {

using namespace Util;

const SecByteBlock outerSalt = toBytes("the salt of the user's password!");
const SecByteBlock secret = toBytes("secret");

// Starts from HEC_UnknownError, so a call that leaves the code untouched shows up. Plaintext and
// salt must be there exactly when the code is HEC_NoError; exceptions pass through to the caller.
HalmoraErrorCode errorOf(const SecByteBlock& blob, const SecByteBlock& key = testKey)
{
    SecByteBlock salt;
    HalmoraErrorCode error = HEC_UnknownError;
    const auto plain = decryptBlobWithKey(blob, key, salt, error);
    EXPECT_EQ(plain.has_value(), error == HEC_NoError);
    EXPECT_EQ(salt.empty(), error != HEC_NoError);
    return error;
}

SecByteBlock wrap(const SecByteBlock& innerPackets)
{
    Collector blob;
    encodeSaltedPacket(blob, outerSalt, innerPackets);
    return blob.bytes();
}

// Gives the content a valid MAC under `testKey` and version 0, so that the reader gets past the
// MAC and has to judge the content itself.
SecByteBlock protect(const SecByteBlock& encryptedPacket)
{
    return wrap(through<ASN1::IntegrityPacket>(encryptedPacket, testKey, 0, randomBytes(64)));
}

std::string openssl(const std::string& arguments, const SecByteBlock& input)
{
    const TempDir directory;
    writeFile(directory / "input", asText(input));
    return runCommand("openssl " + arguments + " -in " + (directory / "input").string());
}

/// The contents of the primitive OCTET STRINGs, as the `openssl` command finds them.
std::vector<SecByteBlock> octetStringsOf(const SecByteBlock& element)
{
    const std::string listing = openssl("asn1parse -inform DER", element);
    // The groups are the offset, the length of the header and that of the content: with 10, 2 and
    // 32 the content starts at octet 12. `prim` skips constructed strings, whose chunks are listed
    // by themselves.
    const std::regex line(R"((\d+):d=\d+ +hl=(\d+) +l= *(\d+) prim: +OCTET STRING)");
    std::vector<SecByteBlock> contents;
    for (std::sregex_iterator match(listing.begin(), listing.end(), line), end; match != end; ++match)
        contents.emplace_back(element.data() + std::stoul(match->str(1)) + std::stoul(match->str(2)),
                              std::stoul(match->str(3)));
    return contents;
}

/// Checks the chunks' sizes on the way.
SecByteBlock joinChunks(std::span<const SecByteBlock> chunks)
{
    SecByteBlock data;
    for (const SecByteBlock& chunk : chunks) {
        // Chunks before the last must have 255 octets, and the last must not, so data that fills
        // its chunks ends with an empty one. The address tells which chunk is the last.
        EXPECT_EQ(chunk.size() == 255, &chunk != &chunks.back());
        data += chunk;
    }
    return data;
}

std::string opensslCipher(const std::string& direction, const SecByteBlock& packetSalt,
                          const SecByteBlock& input)
{
    const std::string packetKey = opensslPbkdf2("sha512", toHex(testKey), toHex(packetSalt), 1, 32);
    return openssl("enc -aes-256-cfb " + direction + " -iv " + std::string(32, '0') + " -K " + packetKey,
                   input);
}

TEST(SaltedBlob, OpensWithOpenssl)
{
    const SecByteBlock plain = randomBytes(40'000);

    const auto wrapper = octetStringsOf(encryptBlob(plain, testKey, outerSalt));
    ASSERT_EQ(wrapper.size(), 2u);
    EXPECT_EQ(wrapper[0], outerSalt);
    EXPECT_THAT(toHex(wrapper[1]), testing::StartsWith("F8800201000440"));

    const auto integrity = octetStringsOf(wrapper[1]);
    // The first string is the salt of the MAC and the last is the MAC itself; the chunks between
    // them are the encrypted packet.
    const SecByteBlock encryptedPacket = joinChunks({integrity.begin() + 1, integrity.end() - 1});
    EXPECT_THAT(toHex(encryptedPacket), testing::StartsWith("F7800201000420"));

    const auto encrypted = octetStringsOf(encryptedPacket);
    // Behind the packet's salt come 16 + 40000 octets of ciphertext, in 156 chunks of 255 and one
    // of 236.
    const std::string decrypted =
        opensslCipher("-d", encrypted[0], joinChunks({encrypted.begin() + 1, encrypted.end()}));
    EXPECT_TRUE(decrypted.substr(16) == asText(plain));
}

TEST(SaltedBlob, OpensWhatOpensslEncrypted)
{
    const SecByteBlock plain = randomBytes(40'000);
    const SecByteBlock packetSalt = generateSalt();
    const SecByteBlock ciphertext = toBytes(opensslCipher("-e", packetSalt, randomBytes(16) + plain));
    // The ciphertext is a single chunk of 40016 octets, so the reader must also take chunks of
    // another size than the encoder's 255.
    const SecByteBlock blob = protect(fromHex("F780 020100") + ASN1::toDer(packetSalt) + fromHex("2480") +
                                      ASN1::toDer(ciphertext) + fromHex("0000 0000"));

    SecByteBlock salt;
    HalmoraErrorCode error{};
    EXPECT_TRUE(decryptBlobWithKey(blob, testKey, salt, error) == plain);
}

TEST(SaltedBlob, ThePasswordOpensItAndYieldsTheKey)
{
    const SecByteBlock masterKey = deriveKeyFromPassword(L"right", outerSalt);
    const SecByteBlock blob = encryptBlob(noBytes, masterKey, outerSalt);
    SecByteBlock key;
    SecByteBlock salt;
    HalmoraErrorCode error{};

    EXPECT_FALSE(decryptBlobWithPassword(blob, L"wrong", key, salt, error));
    EXPECT_EQ(error, HEC_SerHashVerificationError);
    EXPECT_TRUE(key.empty());

    // Empty plaintext is a value, unlike the empty optional that a failure returns.
    EXPECT_EQ(decryptBlobWithPassword(blob, L"right", key, salt, error), SecByteBlock());
    EXPECT_EQ(error, HEC_NoError);
    EXPECT_EQ(key, masterKey);
    EXPECT_EQ(salt, outerSalt);
}

TEST(SaltedBlob, TellsDamageFromAWrongKey)
{
    const SecByteBlock blob = encryptBlob(secret, testKey, outerSalt);
    EXPECT_EQ(errorOf(blob, randomBytes(32)), HEC_SerHashVerificationError);
    EXPECT_EQ(errorOf({blob.data(), blob.size() - 1}), HEC_SerSaltedPacketError);
    EXPECT_EQ(errorOf(fromHex("3006 0400 0400 0500")), HEC_SerSaltedPacketError);
    EXPECT_EQ(errorOf(wrap(secret)), HEC_SerSaltedPacketError);
    EXPECT_EQ(errorOf(protect(fromHex("F780 020100"))), HEC_SerSaltedPacketError);
    // The MAC is good but the packet names version 1, and this error is thrown instead of
    // returned.
    EXPECT_CODE(errorOf(protect(fromHex("F780 020101 0400"))), HEC_KeysOutOfDateError);
}

TEST(SaltedBlob, ForgedPacketsWithoutAMacGiveNothing)
{
    const SecByteBlock encryptedPacket = through<ASN1::SymmetricallyEncryptedDataPacketEncoderFilter>(
        secret, testKey, 0, ASN1::SymmetricEncryptionAlgID::AES256);
    Collector forged;
    // The encoder holds its content back until `MessageEnd`, when the length is known. The packet
    // then ends right behind the data, with no MAC.
    ASN1::DERGeneralEncoder packet(forged, Tag::IntegrityPacket);
    const SecByteBlock fields =
        fromHex("020100 0400 0A0102 2480") + ASN1::toDer(encryptedPacket) + fromHex("0000");
    packet.Put(fields, fields.size());
    packet.MessageEnd();

    // The extra 00 stays behind the packet, so the reader has to object without waiting for a
    // message end.
    EXPECT_EQ(errorOf(wrap(forged.bytes() + fromHex("00"))), HEC_SerHashVerificationError);
}

TEST(SaltedBlob, NoChangedOctetAndNoCutYieldsOtherPlaintext)
{
    const SecByteBlock blob = encryptBlob(secret, testKey, outerSalt);
    const auto opens = [](const SecByteBlock& damaged) {
        SecByteBlock salt;
        HalmoraErrorCode error{};
        std::optional<SecByteBlock> plain;
        EXPECT_THAT(
            codeThrownBy([&] { plain = decryptBlobWithKey(damaged, testKey, salt, error); }),
            testing::AnyOf(HEC_NoError, HEC_KeysOutOfDateError, HEC_IntegrityPacketUnknownHashAlgorithm));
        EXPECT_EQ(plain.value_or(secret), secret);
        return plain.has_value();
    };
    ASSERT_TRUE(opens(blob));

    // The outer salt is outside the MAC, and whoever has the key doesn't need it.
    const std::size_t saltStart = asText(blob).find(asText(outerSalt));
    for (std::size_t position = 0; position < blob.size(); ++position) {
        const bool inOuterSalt = position >= saltStart && position < saltStart + outerSalt.size();
        SecByteBlock changed = blob;
        // Goes through the 255 other values of the octet: the increment wraps from 255 to 0, and
        // the loop stops at the original value.
        for (++changed[position]; changed[position] != blob[position]; ++changed[position])
            ASSERT_TRUE(!opens(changed) || inOuterSalt) << position;
        ASSERT_FALSE(opens({blob.data(), position})) << position;
    }

    const SecByteBlock innerPackets = octetStringsOf(blob).at(1);
    // The outer element is built anew around each cut, so the damage gets as far as the readers of
    // the inner packets.
    for (std::size_t size = 0; size < innerPackets.size(); ++size)
        ASSERT_FALSE(opens(wrap({innerPackets.data(), size}))) << size;
}

} // namespace
} // namespace Halmora::Testing
