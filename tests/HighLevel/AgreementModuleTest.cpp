/*
 * Checks the agreement module, which wraps one group key for several members, in three ways:
 * against the openssl program, across changes of its members, and by reading modules that were
 * altered by hand. A key counts as readable when keyFor decodes the stored bytes and a user
 * recovers the key with his own certificate and private key. Pieces splits an encoded module into
 * its fields and joins them again once a test has changed one. The first test needs a shell and
 * the openssl program.
 */
#include "HighLevel/AAM_RSA.h"
#include "Util/ASN1/ASNObjects.h"
#include "support/ICA/TestUsers.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {
namespace {

using HighLevel::AAM_RSA;
using HighLevel::IAgreementModule;

// The reference points into what testUser returns, so that object has to live on after this call.
const ICA::AgreementCredentials& credentialsOf(const std::wstring& name)
{
    return testUser(name + L"@example.com").agreement;
}

std::unique_ptr<IAgreementModule> decode(const SecByteBlock& der)
{
    // The store reads the bytes of der in place, so der must stay alive until the module is
    // decoded.
    CryptoPP::StringStore source(der.data(), der.size());
    return HighLevel::decodeAgreementModule(source);
}

/// What the user recovers from the stored module.
Util::AES256Key keyFor(const std::wstring& name, const SecByteBlock& der)
{
    // The key is returned by value because the decoded module is a temporary that is gone after
    // this statement.
    return decode(der)->getGroupKey(credentialsOf(name).certificate, *credentialsOf(name).privateKey);
}

/// A module taken apart by hand.
struct Pieces {
    explicit Pieces(const IAgreementModule& module)
    {
        // Going through the encoded bytes makes the pieces show what is stored, not what the
        // object holds in memory.
        ASN1::fromDer(ASN1::toDer(module), [&](BufferedTransformation& source) {
            ASN1::decodeRecord(
                source, Tag::AgreementModuleRSA, type, keyVersion, extensions, [&](auto& record) {
                    ASN1::decodeSequence(record, ASN1::untilEnd([&](BufferedTransformation& list) {
                                             Member& member = members.emplace_back();
                                             ASN1::decodeSequence(list, member.id, member.key, member.hashId,
                                                                  member.secret);
                                         }));
                });
        });
    }

    /// With indefinite lengths wherever they are allowed.
    SecByteBlock join() const
    {
        // Each 80 opens an indefinite length, which a later 0000 closes.
        SecByteBlock der = fromHex("FF2A80") + ASN1::toDer(type, keyVersion, extensions) + fromHex("3080");
        for (const Member& member : members) {
            // The two extra strings go into each entry as raw hex, which lets a test place
            // elements where the format has none. The 0000 ends the entry.
            der += fromHex("3080") + ASN1::toDer(member.id, member.key, member.hashId) +
                   fromHex(afterHashId) + ASN1::toDer(member.secret) + fromHex(afterSecret + "0000");
        }
        // The first pair of zeros closes the list, the second the record.
        return der + fromHex("0000 0000");
    }

    struct Member {
        SecByteBlock id;
        ICA::PubAgreeKeyRSA key;
        unsigned hashId = 0;
        SecByteBlock secret;
    };

    unsigned type = 0;
    unsigned keyVersion = 0;
    // The wrapped group key is in this list too, so clearing it takes the key away.
    ASN1::ExtensionList extensions;
    std::vector<Member> members;
    std::string afterHashId;
    std::string afterSecret;
};

// Repeats the unwrapping with openssl alone: Bob's RSA key opens his secret, an HMAC of both
// member ids under that secret gives the key-encryption key, and this key opens the group key.
TEST(AgreementModule, WrapsTheGroupKeyAsOpenSslUnwrapsIt)
{
    const ICA::AgreementCredentials& bob = credentialsOf(L"bob");
    AAM_RSA module(credentialsOf(L"alice").certificate);
    module.addMember(bob.certificate);
    const Pieces pieces(module);

    ASSERT_EQ(pieces.members.size(), 2U);
    // The HMAC below runs over the ids in this order, so it would give another key if they were
    // swapped.
    EXPECT_TRUE(BytesLess()(pieces.members[0].id, pieces.members[1].id));
    const auto& [oid, wrapped] = *pieces.extensions.begin();
    EXPECT_EQ(ASN1::toDer([&oid = oid](auto& target) { oid.DEREncode(target); }),
              fromHex("0609 608648016503040129"));
    // The comparison serves as the index: true picks entry 1 and false entry 0, which finds Bob
    // wherever his id sorts.
    const Pieces::Member& entry = pieces.members[pieces.members[1].id == ICA::certificateId(bob.certificate)];
    // The creator alone is at key version 13, as the next test shows, and adding Bob makes it 14.
    EXPECT_EQ(std::tuple(pieces.type, pieces.keyVersion, wrapped.critical, entry.hashId),
              std::tuple(1U, 14U, true, 8U));

    const TempDir directory;
    const auto openssl = [&](const std::string& arguments, const SecByteBlock& input) {
        writeFile(directory / "input", asText(input));
        return toBytes(
            runCommand("cd '" + directory.path().string() + "' && openssl " + arguments + " < input"));
    };
    writeFile(directory / "key",
              asText(ASN1::toDer([&](auto& target) { bob.privateKey->encodeKeyMaterial(target); })));
    const SecByteBlock secret =
        openssl("pkeyutl -decrypt -keyform DER -inkey key -pkeyopt rsa_padding_mode:oaep", entry.secret);
    const SecByteBlock keyEncryptionKey =
        openssl("dgst -sha256 -binary -mac HMAC -macopt hexkey:" + toHex(secret),
                SecByteBlock(pieces.members[0].id) + pieces.members[1].id);
    // The wrapped key is bare AES blocks, so without -nopad openssl would look for padding that
    // isn't there.
    EXPECT_EQ(openssl("enc -d -aes-256-ecb -nopad -K " + toHex(keyEncryptionKey), wrapped.value),
              module.getGroupKey(bob.certificate, *bob.privateKey).getKeyBytes());
}

TEST(AgreementModule, DrawsANewKeyExactlyWhenItsMembersChange)
{
    const ICA::Certificate& bob = credentialsOf(L"bob").certificate;
    AAM_RSA module(credentialsOf(L"alice").certificate);
    const SecByteBlock alone = ASN1::toDer(module);
    // Bob isn't a member yet. Equal bytes show that neither the key nor its wrapping was renewed.
    module.removeMember(ICA::certificateId(bob));
    EXPECT_EQ(ASN1::toDer(module), alone);
    EXPECT_EQ(keyFor(L"alice", alone).getKeyVersion(), 13);

    module.addMember(bob);
    const SecByteBlock together = ASN1::toDer(module);
    module.addMember(bob);
    EXPECT_EQ(ASN1::toDer(module), together);
    EXPECT_TRUE(keyFor(L"bob", together).equals(keyFor(L"alice", together)));
    EXPECT_NE(keyFor(L"bob", together).getKeyBytes(), keyFor(L"alice", alone).getKeyBytes());

    module.removeMember(ICA::certificateId(bob));
    // Bob still knows the key he shared, so the module needs another one once he is gone.
    EXPECT_NE(keyFor(L"alice", ASN1::toDer(module)).getKeyBytes(), keyFor(L"bob", together).getKeyBytes());
    EXPECT_CODE(keyFor(L"bob", ASN1::toDer(module)), HEC_GroupInfoNoKEKForUser);
}

TEST(AgreementModule, ReadsWhatALaterVersionMayAddAndRefusesWhatItMustUnderstand)
{
    AAM_RSA module(credentialsOf(L"alice").certificate);
    module.addMember(credentialsOf(L"bob").certificate);
    const Util::AES256Key key = keyFor(L"alice", ASN1::toDer(module));
    // The identifier 1.2.3 is also in the hex below as 06022A03: 1 * 40 + 2 is 42, or 2A, and then
    // comes 03.
    const auto addExtension = [](Pieces& pieces, bool critical) {
        const CryptoPP::OID oid = CryptoPP::OID(1) + 2 + 3;
        (pieces.extensions[oid] = ASN1::Extension(oid, toBytes("x"))).critical = critical;
    };

    // In the hex, 010100 is the boolean false and 0101FF is true, which makes the extension
    // critical.
    const std::pair<std::function<void(Pieces&)>, std::string> cases[] = {
        {[](Pieces& p) { p.afterHashId = "020105"; }, "read"},
        {[](Pieces& p) { p.afterSecret = "FD0D 300B 3009 06022A03 010100 0400  0C0141"; }, "read"},
        {[&](Pieces& p) { addExtension(p, false); }, "read"},
        {[&](Pieces& p) { addExtension(p, true); },
         "An unknown critical extension is used in Agreement Module Packet. "},
        {[](Pieces& p) { p.afterSecret = "FD0D 300B 3009 06022A03 0101FF 0400"; },
         "An unknown critical extension is used in Group Member Entry Packet. "},
        {[](Pieces& p) { p.type = 2; }, "This AAM is unknown."},
        {[](Pieces& p) { p.members[1].hashId = 7; }, "Unsupported hash algorithm is used"},
        {[](Pieces& p) { p.extensions.clear(); },
         "Encrypted group key is not presented in the Group Member Packet"},
    };
    for (const auto& [change, expected] : cases) {
        Pieces pieces(module);
        change(pieces);
        try {
            EXPECT_TRUE(keyFor(L"alice", pieces.join()).equals(key));
            // Reached only if nothing was thrown, so a case that ought to be refused fails here
            // when it is read.
            EXPECT_EQ("read", expected);
        } catch (const ASN1::BERDecodeErr& refusal) {
            EXPECT_EQ(refusal.what(), expected);
        }
    }

    Pieces shortKey(module);
    // One byte short of the 32 that an AES-256 key takes.
    shortKey.extensions.begin()->second.value.resize(31);
    EXPECT_CODE(keyFor(L"alice", shortKey.join()), HEC_AAMInappropiateKeySize);
}

} // namespace
} // namespace Halmora::Testing
