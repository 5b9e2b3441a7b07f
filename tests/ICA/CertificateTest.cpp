#include "ICA/Certificate.h"

#include "ICA/CertificateSet.h"
#include "ICA/Pem.h"
#include "OpenSslCommand.h"
#include "Util/ASN1/Record.h"
#include "support/ICA/TestUsers.h"

namespace Halmora::Testing {
namespace {

using namespace ICA;
using ASN1::BERDecodeErr;
using ::testing::HasSubstr;

const TestUser& alice()
{
    return testUser(L"alice@example.com");
}

SecByteBlock derOf(const Certificate& certificate)
{
    CryptoPP::ByteQueue der;
    certificate.encodeCertificate(der);
    return takeAll(der);
}

SecByteBlock sequenceOf(const SecByteBlock& content)
{
    CryptoPP::ByteQueue der;
    ASN1::encodeSequence(der, [&](BufferedTransformation& target) { target.Put(content, content.size()); });
    return takeAll(der);
}

Certificate readStored(const SecByteBlock& stored)
{
    Certificate certificate;
    ASN1::fromDer(stored, certificate);
    return certificate;
}

Certificate readPem(const SecByteBlock& pem, const Certificate* issuer, bool skipTrustCheck = false)
{
    Certificate certificate;
    certificate.fromPem(pem, issuer, skipTrustCheck);
    return certificate;
}

/// Why a peer would refuse the stored chain.
HalmoraErrorCode verdictOn(const SecByteBlock& stored)
{
    try {
        readStored(stored);
        return HEC_NoError;
    } catch (const T_DerivedHalmoraError<HEC_CertificateIsNotVerifiedAfterDecoding>& error) {
        return error.children.at(0).code;
    }
}

HalmoraErrorCode verdictOn(const Certificate& certificate)
{
    return verdictOn(ASN1::toDer(certificate));
}

Certificate newAgreementCertificate(const std::wstring& email, std::int64_t notAfter = testNotAfter())
{
    return {notAfter, L"Any", L"One", email, alice().agreement.privateKey->getPublicKey(), testRandom()};
}

Certificate issuedBy(const TestSigner& issuer, const std::wstring& email)
{
    Certificate certificate = newAgreementCertificate(email);
    certificate.sign(issuer.signKey, issuer.certificate, testRandom());
    return certificate;
}

TEST(Certificate, IsWrittenAsOpenSslReadsIt)
{
    const PrivSignKeyRSA key(testRandom(), 1024);
    const std::int64_t notAfter = 2'140'000'000;
    Certificate user(notAfter, L"Zo\u00EB", L"Doe", L"zoe@example.com", key.getPublicKey(), testRandom(), 1,
                     false);
    user.sign(testCa().signKey, testCa().certificate, testRandom());

    const OpenSslCommand openssl;
    openssl.put("root.pem", testRoot().certificate.toPem());
    openssl.put("user.pem", user.toPem());
    openssl.put("agreement.pem", issuedBy({key, user}, L"zoe@example.com").toPem());

    EXPECT_EQ(openssl("verify -check_ss_sig -CAfile root.pem -untrusted user.pem user.pem"),
              "user.pem: OK\n");
    EXPECT_EQ(openssl("x509 -in user.pem -noout -subject -enddate -nameopt utf8,show_type,sep_comma_plus"),
              "subject=CN=UTF8STRING:Zo\u00EB Doe,GN=UTF8STRING:Zo\u00EB,SN=UTF8STRING:Doe,"
              "emailAddress=IA5STRING:zoe@example.com\nnotAfter=Oct 24 12:26:40 2037 GMT\n");
    EXPECT_EQ(openssl("x509 -in user.pem -noout -pubkey"), asText(key.publicKeyPem()));
    EXPECT_THAT(
        openssl("x509 -in agreement.pem -noout -text"),
        AllOf(HasSubstr("Version: 3"), HasSubstr("sha512WithRSAEncryption"), HasSubstr("Key Agreement")));
    openssl("x509 -in user.pem -outform DER -out user.der");
    EXPECT_EQ(certificateId(user), toBytes(openssl("dgst -sha512 -binary user.der")));
}

TEST(Certificate, WritesItsExtensionsAndChainInTheFixedForm)
{
    const auto extensions = [](const char* hex) { return HasSubstr(toHex(fromHex(hex))); };
    EXPECT_THAT(toHex(derOf(testCa().certificate)),
                extensions("A326 3024 300E 0603551D0F 0101FF 0404 03020204"
                           "          3012 0603551D13 0101FF 0408 3006 0101FF 020103"));
    EXPECT_THAT(toHex(derOf(alice().certificate)), extensions("300F 0603551D13 0101FF 0405 3003 010100"));
    EXPECT_THAT(toHex(derOf(alice().agreement.certificate)),
                extensions("A312 3010 300E 0603551D0F 0101FF 0404 03020308"));

    SecByteBlock ca = derOf(testCa().certificate), root = derOf(testRoot().certificate);
    EXPECT_EQ(ASN1::toDer(testCa().certificate), sequenceOf(ca + root));
    EXPECT_EQ(testCa().certificate.toPem(), certificateArmour.wrap(ca) + certificateArmour.wrap(root));
    EXPECT_THAT(std::string(asText(certificateArmour.wrap(ca))),
                ::testing::MatchesRegex("-----BEGIN CERTIFICATE-----\n([^\n]{72}\n)+([^\n]{1,71}\n)?"
                                        "-----END CERTIFICATE-----\n"));
}

TEST(Certificate, ReadsAChainThatOpenSslIssued)
{
    const OpenSslCommand openssl;
    openssl("genrsa -out root.key 1024");
    openssl("genrsa -out user.key 1024");
    const std::string request = "req -x509 -days 7300 -utf8 ";
    const auto rootPem = toBytes(openssl(request + "-key root.key -sha1 -subj /CN=Root | tee root.pem"));
    const auto userPem = toBytes(
        openssl(request + "-key user.key -sha256 -CA root.pem -CAkey root.key -set_serial 4660 "
                          "-subj '/O=Other/CN=Zo\u00EB Doe/GN=Zo\u00EB/SN=Doe/emailAddress=Zoe@example.com' "
                          "-addext keyUsage=digitalSignature,keyCertSign,cRLSign"));

    EXPECT_CODE(readPem(rootPem, nullptr), HEC_CertificateIsNotVerifiedAfterDecoding);
    const Certificate root = readPem(rootPem, nullptr, /*skipTrustCheck=*/true);
    TrustedCAs::instance().add(root);
    const Certificate user = readPem(toBytes("Any text\n") + userPem + rootPem, &root);

    EXPECT_EQ(user.getCommonName(), L"Zo\u00EB Doe");
    EXPECT_EQ(user.getGivenName(), L"Zo\u00EB");
    EXPECT_EQ(user.getSurname(), L"Doe");
    EXPECT_EQ(user.getNotAfter() - user.getNotBefore(), 7300L * 24 * 60 * 60);
    EXPECT_EQ(keyId(user), fromHex("02021234"));
    EXPECT_TRUE(user.getPublicSignKey().equals(
        PubSignKeyRSA::fromPem(toBytes(openssl("pkey -in user.key -pubout")))));
    EXPECT_TRUE(user.isEmailInChain(L" zoe@EXAMPLE.com "));
    EXPECT_FALSE(user.isEmailInChain(L"eve@example.com"));
    EXPECT_EQ(derOf(user), certificateArmour.unwrap(userPem));
    EXPECT_TRUE(readStored(ASN1::toDer(user)).equals(user));
    EXPECT_TRUE(user.getIssuerOrSelf().equals(root));
}

/// Certificates that OpenSSL makes for the test CA's key, with the options of `openssl req`.
class ForeignCertificate : public ::testing::Test {
protected:
    ForeignCertificate()
    {
        openssl.put("ca.key", testCa().signKey.toPem());
        openssl.put("ca.pem", testCa().certificate.toPem());
    }

    SecByteBlock selfSigned(const std::string& options) const
    {
        return toBytes(openssl("req -x509 -key ca.key -subj /CN=Foreign " + options));
    }

    Certificate readIssued(const std::string& options) const
    {
        return readPem(selfSigned("-CA ca.pem -CAkey ca.key " + options), &testCa().certificate);
    }

    const OpenSslCommand openssl;
};

TEST_F(ForeignCertificate, AsARootAdmitsChainsUpToItsPathLength)
{
    const std::string signs = "-addext keyUsage=keyCertSign";
    const std::string constrained = signs + " -addext basicConstraints=";
    const struct {
        std::string options;
        HalmoraErrorCode atDepth3, atDepth4;
    } cases[] = {
        {constrained + "CA:TRUE", HEC_NoError, HEC_NoError},
        {constrained + "CA:TRUE,pathlen:4", HEC_NoError, HEC_NoError},
        {constrained + "CA:TRUE,pathlen:3", HEC_NoError, CVR_CAButPathLenConstraintError},
        {constrained + "CA:TRUE,pathlen:2", CVR_CAButPathLenConstraintError, CVR_CAButPathLenConstraintError},
        {constrained + "CA:FALSE", CVR_NonCAPathLenOverTwo, CVR_NonCAPathLenOverTwo},
        {signs, CVR_NonCAPathLenOverTwo, CVR_NonCAPathLenOverTwo},
        {"", HEC_NoError, CVR_CAButPathLenConstraintError},
    };
    for (const auto& [options, atDepth3, atDepth4] : cases) {
        const TestSigner root{testCa().signKey,
                              readPem(selfSigned(options), nullptr, /*skipTrustCheck=*/true)};
        TrustedCAs::instance().add(root.certificate);
        const TestSigner authority = newSigner(L"CA", L"", &root, 3);
        const TestSigner user = newSigner(L"Bob", L"bob@example.com", &authority);

        EXPECT_EQ(verdictOn(user.certificate), atDepth3) << options;
        EXPECT_EQ(verdictOn(issuedBy(user, L"bob@example.com")), atDepth4) << options;
    }
}

TEST_F(ForeignCertificate, TakesItsPurposeFromKeyUsage)
{
    const Certificate agreeing = readIssued("-addext keyUsage=keyAgreement,dataEncipherment");
    EXPECT_EQ(ASN1::toDer(agreeing.getPublicAgreeKey()), testCa().signKey.getPublicKey()->publicKeyDer());
    EXPECT_CODE(agreeing.getPublicSignKey(), HEC_CertificateIsNotForSigning);
    EXPECT_CODE(readIssued("-addext keyUsage=keyAgreement,keyCertSign").getPublicAgreeKey(),
                HEC_CertificateIsNotForAgree);
    EXPECT_EQ(verdictOn(sequenceOf(derOf(agreeing))), CVR_SelfSignedButNotTrusted);

    const Certificate keyless = readIssued("-addext basicConstraints=CA:TRUE");
    EXPECT_CODE(keyless.getPublicSignKey(), HEC_CertificateSignerKeyIsNull);
    EXPECT_CODE(keyless.getPublicAgreeKey(), HEC_CertificateAgreeKeyIsNull);
    EXPECT_TRUE(keyless.equals(readStored(ASN1::toDer(keyless))));
    EXPECT_EQ(verdictOn(sequenceOf(derOf(alice().certificate) + derOf(keyless))), CVR_UnknownVerifyError);

    for (const std::string usage : {"dataEncipherment", "digitalSignature", "DER:030100"})
        EXPECT_CODE(readIssued("-addext keyUsage=" + usage), HEC_CertificateKeyUsageTypeNotSupported)
            << usage;
    EXPECT_CODE(readIssued("-subj /O=Nameless"), HEC_CertificateSubjectCommonNameNotFound);
}

TEST_F(ForeignCertificate, StaysValidInAChainAfterItHasExpired)
{
    openssl("req -new -key ca.key -subj /CN=Old -out old.csr");
    const auto pem = toBytes(openssl("x509 -req -in old.csr -CA ca.pem -CAkey ca.key -days -1 2>/dev/null"));

    const Certificate expired = readPem(pem, &testCa().certificate);
    EXPECT_EQ(expired.checkValidity(), CVR_CertificateExpired);
    EXPECT_EQ(verdictOn(expired), HEC_NoError);
}

TEST(Certificate, ToleratesClocksThatAreThreeMinutesOff)
{
    const Certificate& certificate = alice().certificate;
    EXPECT_EQ(certificate.checkValidity(certificate.getNotBefore() - 180), HEC_NoError);
    EXPECT_EQ(certificate.checkValidity(certificate.getNotBefore() - 181), CVR_CertificateFromFuture);
    EXPECT_EQ(certificate.checkValidity(certificate.getNotAfter() + 180), HEC_NoError);
    EXPECT_EQ(certificate.checkValidity(certificate.getNotAfter() + 181), CVR_CertificateExpired);
}

TEST(Certificate, StaysUnsignedAfterAFailedSigningAndCanBeSignedAgain)
{
    Certificate certificate = newAgreementCertificate(alice().email);
    EXPECT_CODE(certificate.sign(testCa().signKey, alice().certificate, testRandom()),
                HEC_CertificateIsNotVerifiedAfterSigning);
    EXPECT_CODE(ASN1::toDer(certificate), HEC_CertificateHasToBeSigned);
    EXPECT_CODE(certificate.toPem(), HEC_CertificateHasToBeSigned);
    EXPECT_CODE(certificate.getIssuerOrSelf(), HEC_CertificateIssuerCertUnknown);
    EXPECT_EQ(certificate.verifyChain(), CVR_SelfSignedButNotTrusted);

    certificate.sign(alice().signKey, alice().certificate, testRandom());
    EXPECT_EQ(certificate.verifyChain(), HEC_NoError);

    EXPECT_CODE(newAgreementCertificate(alice().email, ASN1::currentTime() - 3600)
                    .sign(alice().signKey, alice().certificate, testRandom()),
                HEC_CertificateIsNotVerifiedAfterSigning);
}

TEST(Certificate, IsReadFromPemOnlyOnceAndOnlyWhenEmpty)
{
    const SecByteBlock pem = alice().certificate.toPem();
    const Certificate* issuer = &testCa().certificate;
    EXPECT_CODE(readPem(pem, issuer).fromPem(pem, issuer), HEC_CertificateSerNotChainCertDERDoubleInitError);
    EXPECT_CODE(Certificate(alice().certificate).fromPem(pem, issuer), HEC_CertificateAssertError);
    EXPECT_CODE(Certificate().toPem(), HEC_CertificateIsImmutableButSerializedFormNotPresent);
    EXPECT_THROW(readPem(toBytes("no PEM"), issuer), BERDecodeErr);
    EXPECT_THROW(readPem(SecByteBlock(pem.data(), 200), issuer), BERDecodeErr);
}

TEST(Certificate, KeepsAnUnusualEncodingAsItCame)
{
    const SecByteBlock der = derOf(alice().certificate);
    SecByteBlock indefinite =
        fromHex("3080") + SecByteBlock(der.data() + 4, der.size() - 4) + fromHex("0000");
    const SecByteBlock stored =
        sequenceOf(indefinite + derOf(testCa().certificate) + derOf(testRoot().certificate));
    EXPECT_EQ(ASN1::toDer(readStored(stored)), stored);
}

TEST(CertificateChain, MustEndAtATrustedRoot)
{
    const TestSigner strangeRoot = newSigner(L"Root", L"", nullptr, 4);
    EXPECT_EQ(verdictOn(issuedBy(strangeRoot, alice().email)), CVR_SelfSignedButNotTrusted);
    EXPECT_EQ(verdictOn(sequenceOf(derOf(alice().certificate) + derOf(testCa().certificate))),
              CVR_SelfSignedButNotTrusted);
    EXPECT_EQ(verdictOn(sequenceOf(derOf(alice().certificate) + derOf(testRoot().certificate))),
              CVR_SignatureNotVerified);
    EXPECT_EQ(readStored(ASN1::toDer(testRoot().certificate)).verifyChain(), HEC_NoError);
    EXPECT_CODE(readPem(testCa().certificate.toPem(), nullptr, /*skipTrustCheck=*/true),
                HEC_CertificateIsNotVerifiedAfterDecoding);
}

TEST(CertificateChain, LetsAUserCertifyOnlyHisOwnAddress)
{
    const TestUser& mallory = testUser(L"mallory@example.com");
    EXPECT_EQ(verdictOn(issuedBy(mallory, L" Mallory@Example.com")), HEC_NoError);
    EXPECT_EQ(verdictOn(issuedBy(mallory, alice().email)), CVR_NonCAPathLenOverTwo);
    EXPECT_EQ(verdictOn(newSigner(L"alice", alice().email, &mallory).certificate), CVR_NonCAPathLenOverTwo);

    const TestSigner selfMadeCa = newSigner(L"CA", mallory.email, &mallory, unlimitedPathLen);
    EXPECT_NE(verdictOn(issuedBy(selfMadeCa, alice().email)), HEC_NoError);
}

TEST(CertificateChain, IsCheckedAlsoWhenReadIntoAUsedObject)
{
    const TestSigner strangeRoot = newSigner(L"Root", L"", nullptr, 4);
    Certificate used = readStored(ASN1::toDer(alice().agreement.certificate));

    EXPECT_CODE(ASN1::fromDer(ASN1::toDer(issuedBy(strangeRoot, alice().email)), used),
                HEC_CertificateIsNotVerifiedAfterDecoding);
    EXPECT_TRUE(used.equals(alice().agreement.certificate));

    ASN1::fromDer(ASN1::toDer(testRoot().certificate), used);
    EXPECT_TRUE(used.equals(testRoot().certificate));
}

TEST(CertificateChain, HoldsAtMostSixteenCertificates)
{
    const TestSigner root = newSigner(L"Root", L"", nullptr, unlimitedPathLen);
    TrustedCAs::instance().add(root.certificate);
    SecByteBlock links;
    for (int length = 1; length <= 16; ++length)
        links += derOf(root.certificate);

    EXPECT_EQ(verdictOn(sequenceOf(links)), HEC_NoError);
    EXPECT_THROW(readStored(sequenceOf(links + derOf(root.certificate))), BERDecodeErr);
}

TEST(CertificateChain, IsRefusedWithAnyOctetChangedOrCutOff)
{
    const SecByteBlock stored = ASN1::toDer(alice().agreement.certificate);
    const auto isRefused = [](const SecByteBlock& damaged) {
        try {
            readStored(damaged);
            return false;
        } catch (const BERDecodeErr&) {
            return true;
        } catch (const HalmoraError&) {
            return true;
        }
    };
    for (std::size_t at = 0; at < stored.size(); ++at) {
        SecByteBlock changed = stored;
        changed[at] ^= 1 << at % 8;
        EXPECT_TRUE(isRefused(changed)) << at;
        EXPECT_TRUE(isRefused(SecByteBlock(stored.data(), at))) << at;
    }

    std::string nested;
    for (int depth = 0; depth < 200'000; ++depth)
        nested += "\x30\x80";
    EXPECT_THROW(readStored(toBytes(nested + std::string(nested.size(), '\0'))), BERDecodeErr);
    EXPECT_THROW(readStored(fromHex("3080 3088 7FFFFFFFFFFFFFFF 0000")), BERDecodeErr);
}

TEST(CertificateSets, KeepTheBuiltInCertificatesWhenOthersBecomeTheDefault)
{
    TrustedCAs& roots = TrustedCAs::instance();
    const TestSigner root = newSigner(L"Root", L"", nullptr, 4);
    roots.add(root.certificate);
    EXPECT_TRUE(roots.getRoot().equals(root.certificate));
    EXPECT_TRUE(roots.contains(roots.getBuiltInRoot()));

    CertStore& store = CertStore::instance();
    const Certificate builtIn = store.getDefault();
    EXPECT_TRUE(builtIn.getIssuerOrSelf().equals(roots.getBuiltInRoot()));

    EXPECT_CODE(store.addPem(builtIn.toPem()), HEC_CertificateIsNotVerifiedAfterDecoding);
    const TestSigner authority = newSigner(L"CA", L"", &root, 3);
    store.addPem(authority.certificate.toPem());
    EXPECT_TRUE(store.getDefault().equals(authority.certificate));
    EXPECT_TRUE(store.contains(builtIn));
}

TEST_F(ForeignCertificate, IsNotTrustedForItsSerialNumberAlone)
{
    const Certificate first = readPem(selfSigned("-set_serial 7"), nullptr, /*skipTrustCheck=*/true);
    const Certificate second = readPem(selfSigned("-set_serial 7 -days 9"), nullptr, /*skipTrustCheck=*/true);
    TrustedCAs roots;
    EXPECT_CODE(roots.getRoot(), HEC_TrustedCAsKelvaraRootCANotSet);
    EXPECT_CODE(CertStore().getDefault(), HEC_CertStoreKelvaraRegCANotSet);

    roots.add(first);
    EXPECT_FALSE(roots.contains(second));
    roots.add(second);
    EXPECT_FALSE(roots.contains(first));
    EXPECT_TRUE(roots.contains(second));
}

} // namespace
} // namespace Halmora::Testing
