/*
 * Pins the encoding of messages, their additional data and the stored records by comparing toDer()
 * with bytes written in hexadecimal or assembled by hex(), element() and sequence(). The keys,
 * HMACs and signatures of a whole exchange are worked out again with the openssl command, so an
 * error that both ends share would still show. Reading is tested as more lenient than writing:
 * some records may carry additional elements or lack a last one, while writing gives one fixed
 * form.
 */
#include "../OpenSslCommand.h"
#include "Exchange.h"

namespace Halmora::Testing {
namespace {

using namespace ICA;
using ASN1::BERDecodeErr;
using ASN1::fromDer;
using ASN1::toDer;
using testing::ElementsAre;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

// The name "G", the Uri "k:///g" and the version 2^31.
constexpr std::string_view statsFields = "0C0147 0C066B3A2F2F2F67 02050080000000";

template <class... Pieces>
SecByteBlock hex(const Pieces&... pieces)
{
    return concatenate({fromHex(pieces)...});
}

template <class Identifier>
SecByteBlock element(Identifier identifier, std::initializer_list<SecByteBlock> pieces)
{
    // The content is joined first so that encodeRecord() works out the length, and callers give
    // contents alone.
    const SecByteBlock content = concatenate(pieces);
    CryptoPP::ByteQueue bytes;
    ASN1::encodeRecord(bytes, identifier,
                       [&](BufferedTransformation& record) { record.Put(content, content.size()); });
    return takeAll(bytes);
}

SecByteBlock sequence(std::initializer_list<SecByteBlock> pieces)
{
    return element(ASN1::sequenceIdentifier, pieces);
}

template <class Decode>
auto decodeWith(Decode decode, const SecByteBlock& bytes)
{
    // The source lives only during this call, so the result is returned by value.
    CryptoPP::StringStore source(bytes.data(), bytes.size());
    return decode(source);
}

TEST(GroupStats, ReadsWhatALaterVersionMayWriteAndTakesANewLocalId)
{
    // The length 12 is 18 in decimal: 3 bytes of name, 8 of Uri and 7 of version. The version's
    // leading zero byte keeps 80000000 from being read as negative.
    const SecByteBlock plain = hex("FF2B12", statsFields);
    GroupStats first;
    fromDer(plain, first);
    EXPECT_EQ(first.groupName, L"G");
    EXPECT_EQ(first.groupUri, Uri(L"k:///g"));
    EXPECT_EQ(first.version, 0x80000000);

    GroupStats second;
    // Twelve bytes more, which makes 30 or 1E: an extension that is not marked critical, and a
    // NULL. Both are skipped and are missing when the record is written again.
    fromDer(hex("FF2B1E", statsFields, "3008 3006 06012A 040100", "0500"), second);
    EXPECT_EQ(toDer(second), plain);
    // The local id is not part of the bytes, so each reading gives a new and higher one.
    EXPECT_GT(first.localId, 0);
    EXPECT_GT(second.localId, first.localId);

    // The added 0101FF is a true BOOLEAN that marks the extension as critical, and a reader that
    // does not know it must then refuse the record.
    EXPECT_THAT([&] { fromDer(hex("FF2B1F", statsFields, "300B 3009 06012A 0101FF 040100"), second); },
                ThrowsMessage<BERDecodeErr>(StrEq("A critical unknown extension found in Group Metadata.")));
    // The version is 2^32, one more than 32 bits can hold.
    EXPECT_THROW(fromDer(hex("FF2B0B 0C00 0C00 02050100000000"), second), BERDecodeErr);
}

TEST(AdditionalData, HasTheseBytes)
{
    constexpr std::string_view group = "0C066B3A2F2F2F67";
    // The inner length 48 is 72 in decimal: 8 for the Uri, 21 for the group's description, 17 and
    // 10 for the cloud lists, and 3, 7, 3 and 3 for the last four fields. With its 3-byte header
    // and the 3 bytes of the kind, the outer length is 78, or 4E.
    const SecByteBlock invitation =
        hex("304E 0A0101 FF3948", group, "FF2B12", statsFields, "FF200E 0C05613A2F2F2F 0C05623A2F2F2F",
            "FF2007 0C05633A2F2F2F", "020104 020500FFFFFFFF 0A0103 0101FF");
    const InvAdditionalDataSimple offer = decodeWith(decodeInvAdditionalData, invitation);
    EXPECT_THAT(offer.requiredClouds, ElementsAre(Uri(L"a:///"), Uri(L"b:///")));
    EXPECT_THAT(offer.optionalClouds, ElementsAre(Uri(L"c:///")));
    EXPECT_EQ(offer.memberCount, 4);
    EXPECT_EQ(offer.reserved, InvAdditionalDataSimple().reserved);
    EXPECT_EQ(offer.permission, FPT_Manager);
    EXPECT_TRUE(offer.passwordRequired);
    EXPECT_EQ(toDer(offer), invitation);

    ReqAdditionalDataSimple answer;
    answer.groupUri = offer.groupUri;
    answer.cloudAccounts = {{Uri(L"a:///"), L"u"}};
    EXPECT_EQ(toDer(answer), hex("301D 0A0101 FF3A17", group, "FF200C 300A 0C05613A2F2F2F 0C0175"));

    // Here the fields follow the kind directly, without the tagged record that the other two have
    // around them.
    EXPECT_EQ(toDer(makeOKData(offer)), hex("3020 0A0101", group, "FF2B12", statsFields));
}

TEST(AdditionalData, OfAnotherKindIsRefused)
{
    // The kind is 2 where 1 is known, and nothing follows it, so it has to be refused before any
    // field is read.
    const SecByteBlock otherKind = hex("3003 0A0102");
    EXPECT_CODE(decodeWith(decodeInvAdditionalData, otherKind), HEC_MessageInvitationAdditionalDataUnknown);
    EXPECT_CODE(decodeWith(decodeReqAdditionalData, otherKind), HEC_MessageRequestAdditionalDataUnknown);
    EXPECT_CODE(decodeWith(decodeOkAdditionalData, otherKind), HEC_MessageOKAdditionalDataUnknown);
}

using MessageFormat = Exchange;

TEST_F(MessageFormat, EachTypeHasTheHeaderAndItsBody)
{
    const auto expectLayout = [](const UnsignedMessage& draft, std::string_view type,
                                 const SecByteBlock& body) {
        const std::unique_ptr<UnsignedMessage> copy = draft.clone();
        UnsignedMessage& message = *copy;
        // Thirty days of 86,400 seconds.
        EXPECT_EQ(message.notAfter - message.notBefore, 2'592'000);
        EXPECT_EQ(message.salt.size(), 64);
        EXPECT_EQ(message.exchangeId.size(), 32);
        // The type at the end keeps the records of one exchange apart, since its messages share
        // the exchange id.
        EXPECT_EQ(message.recordKey(), concatenate({message.exchangeId, hex(type)}));

        // Times, salt and ids differ from run to run, so fixed values replace them on a copy. The
        // end 0x80 takes two bytes, 0080, because a single byte with the top bit set would be
        // negative.
        message.notBefore = 5;
        message.notAfter = 0x80;
        message.salt = hex("AA");
        message.exchangeId = hex("BB");
        message.recipientEmail = L"r";
        const SecByteBlock header = hex("0A01", type, "020101 020105 02020080 0401AA 0401BB 0C0172");
        EXPECT_EQ(toDer(message), element(Tag::UnsignedMessage, {header, sequence({body})}));
    };

    expectLayout(draftOk(), "03", toDer(makeOKData(offer)));
    const Request answer = draftRequest(bob);
    expectLayout(answer, "02",
                 toDer(bob.credentials->certificate, *answer.agreeInfo, offer.makeRequestData(bob)));
    expectLayout(draftInvite(), "01", toDer(alice.credentials->certificate, offer, false));
    // The body tells only that a password is needed: the last value turns from false to true, and
    // the password itself is not written.
    password = "open sesame";
    expectLayout(draftInvite(), "01", toDer(alice.credentials->certificate, offer, true));
}

TEST_F(MessageFormat, TheOpensslCommandFindsTheSameKeysAndSignatures)
{
    const OpenSslCommand command;
    const auto openssl = [&](const std::string& arguments, const SecByteBlock& data = SecByteBlock()) {
        // The file is rewritten for each command, so a command sees only the data of its own call.
        command.put("data", data);
        return toBytes(command(arguments));
    };
    const auto hmac = [&](const SecByteBlock& key, const SecByteBlock& data) {
        return openssl("mac -binary -digest SHA512 -macopt hexkey:" + toHex(key) + " -in data HMAC", data);
    };
    // The previous message's hash goes into the password of PBKDF2, which ties each key to the
    // messages before it.
    const auto hmacKey = [&](const SecByteBlock& secret, const SecByteBlock& previousHash,
                             const SecByteBlock& salt, const std::string& iterations) {
        return openssl("kdf -binary -keylen 64 -kdfopt digest:SHA512 -kdfopt iter:" + iterations +
                       " -kdfopt hexpass:" + toHex(concatenate({secret, toBytes("HMAC"), previousHash})) +
                       " -kdfopt hexsalt:" + toHex(salt) + " PBKDF2");
    };
    // Returns the message's hash.
    const auto check = [&](const Parts& parts, const SecByteBlock& key, const MemoryProfile& signer) {
        command.put("key", signer.user.signKey.toPem());
        // Comparing for equality works because the same key and bytes always give the same
        // signature here.
        EXPECT_EQ(parts.signature, openssl("dgst -sha512 -sign key data", parts.der));
        EXPECT_EQ(parts.hmac, hmac(key, parts.der));
        // The hash takes the HMAC before the signature, the reverse of their order in the
        // envelope.
        return openssl("dgst -sha512 -binary data", concatenate({parts.der, parts.hmac, parts.signature}));
    };

    password = "open sesame";
    const Parts first = partsOf(invite());
    ASSERT_EQ(bob.receive(envelope(first.der, first.signature, first.hmac)), HEC_NoError);
    ASSERT_EQ(bob.acceptInvitation(password), HEC_NoError);
    ASSERT_EQ(alice.receive(bob.messagesToBeSent.at(0).encodedMessage), HEC_NoError);
    const Parts second = partsOf(bob.messagesToBeSent.at(0).encodedMessage);
    const Parts third = partsOf(alice.tasks.at(0).okReply.encodedMessage);

    const SecByteBlock inviteSalt = decodeWith(decodeUnsignedMessage, first.der)->salt;
    // There is no message before the invitation, so fixed bytes take the place of the hash. The
    // password gets 20000 iterations, while the keys from agreed secrets below get one.
    const SecByteBlock inviteHash =
        check(first, hmacKey(toBytes(password), toBytes("KELINV1"), inviteSalt, "20000"), alice);

    // This has to be a copy, because the decoded message is a temporary that is gone after this
    // statement.
    const auto answer = dynamic_cast<const Request&>(*decodeWith(decodeUnsignedMessage, second.der));
    const SecByteBlock agreed = alice.credentials->privateKey->decryptAgreeInfo(*answer.agreeInfo);
    // Both salts enter the 64 bytes of key material. The first half serves the request's key; the
    // second half is kept for the OK, whose secret also contains the request's key.
    const SecByteBlock keys = hmac(agreed, concatenate({inviteSalt, answer.salt}));
    const SecByteBlock requestKey = hmacKey(SecByteBlock(keys.data(), 32), inviteHash, answer.salt, "1");
    const SecByteBlock requestHash = check(second, requestKey, bob);

    const SecByteBlock okSecret = concatenate({requestKey, SecByteBlock(keys.data() + 32, 32)});
    check(third, hmacKey(okSecret, requestHash, decodeWith(decodeUnsignedMessage, third.der)->salt, "1"),
          alice);
}

TEST_F(MessageFormat, OnlyAVerifiedEnvelopeIsWritten)
{
    Message message(draftInvite().clone());
    EXPECT_CODE(toDer(message), HEC_MessageHasToBeSignedAndAuthenticated);
    // Signing needs the initialisation that prepareToSend() performs first.
    EXPECT_EQ(message.signAndAuthenticate(alice), HEC_MessageHasNotBeenInitialized);
    EXPECT_EQ(message.prepareToSend(mallory), HEC_MessageSignatureError);
    EXPECT_CODE(toDer(message), HEC_MessageHasToBeSignedAndAuthenticated);
    // A failed preparation must leave no pending invitation behind.
    EXPECT_TRUE(mallory.sentInvitations.empty());

    const SecByteBlock bytes = invite();
    fromDer(bytes, message);
    // Reading bytes is not enough for writing them again; verify() has to succeed first.
    EXPECT_CODE(toDer(message), HEC_MessageHasToBeSignedAndAuthenticated);
    EXPECT_EQ(message.verify(), HEC_NoError);
    EXPECT_EQ(toDer(message), bytes);
    // A message that was read is there to be received, and cannot be signed anew.
    EXPECT_EQ(message.signAndAuthenticate(bob), HEC_MessagePurpNotSendIt);
}

TEST_F(MessageFormat, RefusesAnEnvelopeAroundSomethingElse)
{
    const Parts parts = partsOf(invite());
    const auto receiveAround = [&](const SecByteBlock& der) {
        return bob.receive(envelope(der, parts.signature, parts.hmac));
    };
    // The tag takes two bytes, and 82 announces two bytes of length, so the content begins at
    // offset 5.
    ASSERT_THAT(toHex(parts.der), StartsWith("FF3C82"));
    const SecByteBlock content(parts.der.data() + 5, parts.der.size() - 5);

    EXPECT_EQ(receiveAround(sequence({content})), HEC_MessageUnknownSerializationError);
    // The same content with an indefinite length, closed by two zero bytes. That is valid BER but
    // not DER.
    EXPECT_EQ(receiveAround(concatenate({hex("FF3C80"), content, hex("0000")})),
              HEC_MessageUnknownSerializationError);
    // The old signature does not fit these bytes either, yet the unknown type is reported, so the
    // type is read before the signature is checked.
    EXPECT_EQ(receiveAround(hex("FF3C03 0A0104")), HEC_MessageTypeUnknown);
}

TEST_F(MessageFormat, PendingRecordsHaveTheseFields)
{
    // The fields that the three kinds of pending record share form a sequence of their own at the
    // start.
    const auto baseOf = [](const PendingBase& r) {
        return sequence({toDer(r.version, ASN1::TimeField{r.notBefore}, ASN1::TimeField{r.notAfter}, r.secret,
                               r.salt, r.messageHash, r.certificate, r.email, r.exchangeId)});
    };

    ASSERT_EQ(bob.receive(invite(), inviteId), HEC_NoError);
    const PendingInvitation& sent = only(alice.sentInvitations);
    EXPECT_EQ(toDer(sent), sequence({baseOf(sent), toDer(offer, *alice.credentials->privateKey)}));

    PendingReceivedInvitation received = only(bob.receivedInvitations);
    const SecByteBlock receivedFields =
        concatenate({baseOf(received), toDer(offer, false, received.invitationDer, received.invitationHmac)});
    EXPECT_EQ(toDer(received), sequence({receivedFields, toDer(inviteId)}));
    // The last field may be absent. Reading then has to set it to 0 and not leave the 11 that this
    // object still holds.
    fromDer(sequence({receivedFields}), received);
    EXPECT_EQ(received.serverMessageId, 0);

    ASSERT_EQ(bob.acceptInvitation(), HEC_NoError);
    PendingRequest pending = only(bob.requests);
    const SecByteBlock requestFields =
        concatenate({baseOf(pending), toDer(alice.credentials->certificate, *bob.credentials->privateKey,
                                            pending.receiveKey, pending.sendKey, offer)});
    EXPECT_EQ(toDer(pending), sequence({requestFields, toDer(bob.credentials->id)}));
    // Likewise, a missing credentials id becomes the default and replaces Bob's own, which the
    // object held before.
    fromDer(sequence({requestFields}), pending);
    EXPECT_EQ(pending.credentialsId, AgreementCredentialsId(KeyType::RSA4096, 0));

    // The key is taken from a copy. Without it Alice could not decrypt an answer, so writing such
    // a record fails.
    PendingInvitation keyless = sent;
    keyless.agreementKey.reset();
    EXPECT_CODE(toDer(keyless), HEC_MessagePendingInvitationAgreementKeyIsNull);
}

TEST_F(MessageFormat, ArchivedMessagesKeepTheirBytes)
{
    const SecByteBlock bytes = invite();
    const SecByteBlock archived = element(Tag::ArchivedMessage, {toDer(bytes)});
    // This stands for a field that a later version may append; it is accepted when read and
    // dropped when written.
    const SecByteBlock addedLater = hex("0500");

    // The largest unsigned 64-bit number needs a ninth byte, a leading zero, to stay positive.
    const SecByteBlock largestId = hex("020900FFFFFFFFFFFFFFFF");
    MessageToBeSent queued;
    fromDer(element(Tag::MessageToBeSent, {archived, largestId, addedLater}), queued);
    EXPECT_EQ(queued.getRecordKey(), concatenate({only(alice.sentInvitations).exchangeId, hex("01")}));
    EXPECT_EQ(toDer(queued), element(Tag::MessageToBeSent, {archived, largestId}));

    // The length 13 is 19 in decimal: 14 digits, the point, three digits of milliseconds and the
    // Z. Written again, the time has to keep the milliseconds.
    const SecByteBlock time = concatenate({hex("1813"), toBytes("20231114221320.000Z")});
    SentMessage sent;
    fromDer(element(Tag::SentMessage, {archived, time, addedLater}), sent);
    EXPECT_EQ(sent.sentTime, 1'700'000'000);
    EXPECT_EQ(toDer(sent), element(Tag::SentMessage, {archived, time}));

    // The archived content is a single zero byte, which is no message, so the whole record is
    // refused.
    EXPECT_THROW(fromDer(hex("FF3F09 FF4603 040100 020100"), queued), BERDecodeErr);
}

} // namespace
} // namespace Halmora::Testing
