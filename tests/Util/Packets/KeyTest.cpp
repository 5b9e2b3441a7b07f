/*
 * Checks how keys are stored, compared and derived, with fixed records for the storage and the
 * `openssl` command for the derivation. A record holds the kind, the version and, for an AES key,
 * its bytes.
 */
#include "PacketSupport.h"
#include "Util/ASN1/Record.h"
#include "Util/Encryption/IKey.h"
#include "Util/Encryption/KeyDerivation.h"

namespace Halmora::Testing {
namespace {

using namespace Util;

std::unique_ptr<IKey> keyFrom(const std::string& hex)
{
    // Needs a name, because the StringStore refers to these bytes and doesn't copy them.
    const SecByteBlock record = fromHex(hex);
    CryptoPP::StringStore source(record.data(), record.size());
    return IKey::keyFromBER(source);
}

TEST(Key, IsStoredAsKindVersionAndBytes)
{
    const AES256Key aes(testKey, 200);
    // The length 0x29 is 41 octets: 3 for the kind, 4 for the version and 34 for the bytes.
    const std::pair<const IKey&, std::string> cases[] = {
        {aes, "FA29 0A0101 020200C8 0420" + toHex(testKey)},
        {NoEncryptionKey::instance(), "FA0A 0A0102 020500FFFFFFFF"},
    };
    for (const auto& [key, record] : cases) {
        EXPECT_EQ(ASN1::toDer(key), fromHex(record));
        EXPECT_TRUE(keyFrom(record)->equals(key));
    }
}

TEST(Key, RefusesARecordThatIsNoKeyOfOurs)
{
    EXPECT_CODE(keyFrom("FA06 0A0103 020100"), HEC_PrivKeyAgreePrivateKeyTypeUnknown);
    // A version of 2^32, an AES key without bytes, and bytes for a key that has none.
    for (const char* record : {"FA0A 0A0102 02050100000000", "FA06 0A0101 020100", "FA08 0A0102 020100 0400"})
        EXPECT_THROW(keyFrom(record), ASN1::BERDecodeErr) << record;

    NoEncryptionKey key(0);
    EXPECT_CODE(ASN1::fromDer(ASN1::toDer(key), key), HEC_NotPermittedOperation);
}

TEST(Key, DiffersByKindVersionOrBytes)
{
    AES256Key key(noBytes, 1);
    EXPECT_FALSE(key.equals(NoEncryptionKey(1)));
    EXPECT_FALSE(key.equals(AES256Key(noBytes, 2)));

    key.generateKey();
    const auto earlier = key.clone();
    key.generateKey();
    EXPECT_EQ(key.getKeyBytes().size(), 32u);
    EXPECT_FALSE(key.equals(*earlier));
}

TEST(KeyDerivation, AgreesWithOpenssl)
{
    const SecByteBlock salt = generateSalt();
    ASSERT_EQ(salt.size(), 32u);
    // The password goes in as UTF-8: 70, C3A4 and F09F9491 for its three characters.
    EXPECT_EQ(toHex(deriveKeyFromPassword(L"p\u00E4\U0001F511", salt)),
              opensslPbkdf2("sha512", "70C3A4F09F9491", toHex(salt), 20000, 32));
    EXPECT_EQ(toHex(derivePacketKey(salt, testKey)),
              opensslPbkdf2("sha512", toHex(testKey), toHex(salt), 1, 32));
}

} // namespace
} // namespace Halmora::Testing
