#include "ICA/Pem.h"
#include "OpenSslCommand.h"
#include "Util/ASN1/Record.h"
#include "support/ICA/TestUsers.h"

#include <cryptopp/rsa.h>

namespace Halmora::Testing {
namespace {

using namespace ICA;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string oaep = " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1";

template <class Decode>
auto decodeWith(Decode decode, const SecByteBlock& der)
{
    CryptoPP::StringStore source(der.data(), der.size());
    return decode(source);
}

/// SEQUENCE { ENUMERATED type, body }
SecByteBlock typedRecord(byte type, const SecByteBlock& body)
{
    CryptoPP::ByteQueue record;
    ASN1::encodeSequence(record, ASN1::EnumeratedField{type},
                         [&](BufferedTransformation& content) { content.Put(body, body.size()); });
    return takeAll(record);
}

TEST(SignKey, WritesKeysAndSignaturesThatOpenSslAccepts)
{
    const OpenSslCommand openssl;
    const PrivSignKeyRSA key(testRandom(), 1024);
    const SecByteBlock message = toBytes("Pay Bob 10 coins.");
    openssl.put("key.pem", key.toPem());
    openssl.put("message", message);

    EXPECT_THAT(asText(key.toPem()), StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_EQ(rsaPrivateKeyArmour.unwrap(key.toPem()),
              toBytes(openssl("pkcs8 -topk8 -nocrypt -in key.pem -outform DER")));
    EXPECT_THAT(openssl("rsa -in key.pem -check -text -noout"),
                AllOf(HasSubstr("(1024 bit"), HasSubstr("publicExponent: 17 "), HasSubstr("RSA key ok")));
    EXPECT_EQ(asText(key.publicKeyPem()), openssl("pkey -in key.pem -pubout"));
    EXPECT_EQ(key.sign(message, testRandom()), toBytes(openssl("dgst -sha512 -sign key.pem message")));
    EXPECT_EQ(key.getPublicKey()->hashBytes(message), toBytes(openssl("dgst -sha512 -binary message")));
}

TEST(SignKey, VerifiesOpenSslsSignaturesUnderTheNamedAlgorithmOnly)
{
    const OpenSslCommand openssl;
    openssl("genrsa -out key.pem 1024");
    const auto key = PubSignKeyRSA::fromPem(toBytes(openssl("pkey -in key.pem -pubout")));
    const SecByteBlock message = randomBytes(100'000);
    openssl.put("message", message);

    const std::map<std::string, OID> algorithms = {{"sha1", OID(1) + 2 + 840 + 113549 + 1 + 1 + 5},
                                                   {"sha256", OID(1) + 2 + 840 + 113549 + 1 + 1 + 11},
                                                   {"sha384", OID(1) + 2 + 840 + 113549 + 1 + 1 + 12},
                                                   {"sha512", OID(1) + 2 + 840 + 113549 + 1 + 1 + 13}};
    for (const auto& [hash, algorithm] : algorithms) {
        SCOPED_TRACE(hash);
        const SecByteBlock signature = toBytes(openssl("dgst -" + hash + " -sign key.pem message"));
        for (const auto& [namedHash, named] : algorithms)
            EXPECT_EQ(key.verify(signature, message, named), namedHash == hash && hash != "sha384")
                << namedHash;
        EXPECT_FALSE(key.verify(signature, SecByteBlock(message) + fromHex("00"), algorithm));
        EXPECT_FALSE(key.verify(fromHex("00") + signature, message, algorithm));
        EXPECT_FALSE(key.verify(SecByteBlock(), message, algorithm));
    }
}

TEST(AgreeKey, ExchangesSecretsWithOpenSsl)
{
    const OpenSslCommand openssl;
    openssl("genrsa -out key.pem 1024");
    const SecByteBlock record =
        typedRecord(0, toBytes(openssl("pkcs8 -topk8 -nocrypt -in key.pem -outform DER")));
    const auto key = decodeWith(decodePrivAgreeKey, record);
    EXPECT_EQ(ASN1::toDer(*key), record);

    SecByteBlock secret;
    const auto info = PrivAgreeKeyRSA().agreeWith(*key->getPublicKey(), secret);
    const SecByteBlock ciphertext = dynamic_cast<const RSAPubAgreeInfo&>(*info).ciphertext;
    openssl.put("ciphertext", ciphertext);
    EXPECT_EQ(secret.size(), 64U);
    EXPECT_EQ(toBytes(openssl("pkeyutl -decrypt -inkey key.pem -in ciphertext" + oaep)), secret);
    EXPECT_EQ(ASN1::toDer(*info), fromHex("308186 0A0101 048180") + ciphertext);
    EXPECT_EQ(key->decryptAgreeInfo(*decodeWith(decodePubAgreeInfo, ASN1::toDer(*info))), secret);

    openssl.put("secret", toBytes("group key"));
    const RSAPubGroupAgreeInfo groupInfo(
        toBytes(openssl("pkeyutl -encrypt -inkey key.pem -in secret" + oaep)));
    EXPECT_EQ(key->decryptGroupAgreeInfo(groupInfo), toBytes("group key"));
}

TEST(AgreeKey, RefusesWhatWasNotEncryptedForIt)
{
    const PrivAgreeKeyRSA key(1024, testRandom());
    SecByteBlock secret;
    const auto foreign = key.agreeWith(*PrivAgreeKeyRSA(1024, testRandom()).getPublicKey(), secret);

    EXPECT_THROW(key.decryptAgreeInfo(*foreign), CryptoPP::InvalidCiphertext);
    for (const std::size_t size : {0, 127, 128, 129}) {
        const RSAPubAgreeInfo garbage(toBytes(std::string(size, '\xFF')));
        EXPECT_THROW(key.decryptAgreeInfo(garbage), CryptoPP::InvalidCiphertext) << size;
    }
}

TEST(AgreeKey, IsOfTheSmallTypeAtExactly1024Bits)
{
    EXPECT_EQ(PrivAgreeKeyRSA(1024, testRandom()).getPublicKey()->keyType(), KeyType::RSA1024);
    EXPECT_EQ(PrivAgreeKeyRSA(1025, testRandom()).getPublicKey()->keyType(), KeyType::RSA4096);
    EXPECT_EQ(PrivAgreeKeyRSA(1023, testRandom()).getPublicKey()->keyType(), KeyType::RSA4096);
}

TEST(KeyRecords, AreReadByTheirTypeAndThroughTheFactoryOnly)
{
    PrivSignKeyRSA key(testRandom(), 1024);
    const SecByteBlock material = key.privateKeyDer();
    EXPECT_EQ(ASN1::toDer(key), typedRecord(0, material));
    EXPECT_TRUE(decodeWith(decodePrivSignKey, ASN1::toDer(key))->getPublicKey()->equals(*key.getPublicKey()));
    EXPECT_FALSE(
        decodeWith(decodePrivAgreeKey, ASN1::toDer(key))->getPublicKey()->equals(*key.getPublicKey()));

    EXPECT_CODE(decodeWith(decodePrivSignKey, typedRecord(1, material)),
                HEC_PrivKeySignPrivateKeyTypeUnknown);
    EXPECT_CODE(decodeWith(decodePrivAgreeKey, typedRecord(1, material)),
                HEC_PrivKeyAgreePrivateKeyTypeUnknown);
    EXPECT_CODE(decodeWith(decodePubAgreeInfo, fromHex("3005 0A0100 0400")), HEC_PubKeyAgreeInfoUnknown);
    EXPECT_THROW(ASN1::fromDer(fromHex("3005 0A0100 0400"), RSAPubGroupAgreeInfo()), ASN1::BERDecodeErr);
    EXPECT_THROW(decodeWith(decodePrivSignKey, typedRecord(0, key.privateKeyDer() + fromHex("0500"))),
                 ASN1::BERDecodeErr);
    EXPECT_CODE(ASN1::fromDer(ASN1::toDer(key), key), HEC_NotPermittedOperation);
    EXPECT_CODE(ASN1::fromDer(ASN1::toDer(key), PrivAgreeKeyRSA()), HEC_NotPermittedOperation);
}

TEST(KeyRecords, RefuseAPublicKeyThatWouldStallItsUser)
{
    const auto read = [](unsigned modulusBits, unsigned exponentBits) {
        CryptoPP::RSAFunction numbers;
        numbers.Initialize(CryptoPP::Integer::Power2(modulusBits) - 1,
                           CryptoPP::Integer::Power2(exponentBits) - 1);
        ASN1::fromDer(ASN1::toDer(numbers), PubAgreeKeyRSA());
    };
    EXPECT_NO_THROW(read(16384, 256));
    EXPECT_THROW(read(16385, 17), ASN1::BERDecodeErr);
    EXPECT_THROW(read(4096, 257), ASN1::BERDecodeErr);
}

TEST(AgreementCredentials, AreStoredAsCertificateKeyAndOptionalId)
{
    const auto written =
        newAgreementCredentials(testUser(L"alice@example.com"), {KeyType::RSA4096, 0x80000000});
    const SecByteBlock der = ASN1::toDer(written);
    EXPECT_EQ(SecByteBlock(der.data() + 4, der.size() - 4),
              ASN1::toDer(written.certificate, *written.privateKey) + fromHex("300A 0A0101 02050080000000"));

    AgreementCredentials read;
    ASN1::fromDer(der, read);
    const AgreementCredentials copy = read;
    EXPECT_TRUE(copy.certificate.equals(written.certificate));
    EXPECT_TRUE(copy.privateKey->getPublicKey()->equals(written.certificate.getPublicAgreeKey()));
    EXPECT_EQ(copy.id, written.id);

    CryptoPP::ByteQueue withoutId;
    ASN1::encodeSequence(withoutId, written.certificate, *written.privateKey);
    read.id = {KeyType::RSA1024, 7};
    read.BERDecode(withoutId);
    EXPECT_EQ(read.id, AgreementCredentialsId(KeyType::RSA1024, 7));

    ASN1::fromDer(fromHex("3009 0A0101 020102 0101FF"), read.id);
    EXPECT_EQ(read.id, AgreementCredentialsId(KeyType::RSA4096, 2));
    EXPECT_LT(AgreementCredentialsId(KeyType::RSA1024, 5), read.id);
    EXPECT_LT(read.id, written.id);
}

} // namespace
} // namespace Halmora::Testing
