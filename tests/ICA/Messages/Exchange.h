/*
 * Runs an exchange of three messages, invitation, request and OK, between profiles held in memory,
 * so that a test can stop at the step it examines. ok() calls request(), which calls invite(), and
 * the first two deliver the bytes they get to the other side, so one call leaves alice and bob in
 * the state that belongs to that step. The draft functions return messages that a test may alter
 * before seal() signs them. Changes to offer and password must come before the first step, because
 * draftInvite() puts them into the invitation.
 */
#pragma once

#include "ICA/Messages/Invite.h"
#include "ICA/Messages/OK.h"
#include "ICA/Messages/Request.h"
#include "Util/ASN1/ASNObjects.h"
#include "support/ICA/MemoryProfile.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Testing {

/// Alice invites Bob to a group; Mallory is another registered user. Each step returns the bytes that would
/// travel, after running the steps before it.
class Exchange : public testing::Test {
protected:
    static constexpr std::uint64_t inviteId = 11;
    static constexpr std::uint64_t requestId = 22;
    static constexpr std::uint64_t okId = 33;

    Exchange()
    {
        offer.groupUri = Uri(L"kelvara:///box/group");
        offer.groupStats.groupUri = offer.groupUri;
        offer.groupStats.groupName = L"Holiday";
        offer.requiredClouds = {cloud};
        offer.permission = FPT_Editor;
    }

    ICA::Invite draftInvite() const
    {
        // The space and the capitals differ from Bob's registered address, so an exchange succeeds
        // only if addresses are matched regardless of both.
        return {toBytes(password), alice.credentials->certificate, alice.credentials->privateKey->clone(),
                L" Bob@Example.com", offer};
    }

    SecByteBlock invite()
    {
        ICA::Message message(draftInvite().clone());
        EXPECT_EQ(message.prepareToSend(alice), HEC_NoError);
        return ASN1::toDer(message);
    }

    /// Someone's answer to the invitation that Bob received.
    ICA::Request draftRequest(const MemoryProfile& sender)
    {
        // An invitation that still waits is used again, so several drafts in one test answer the
        // same one. Once Bob has accepted it, the next call sends a new one.
        if (bob.receivedInvitations.empty()) {
            EXPECT_EQ(bob.receive(invite(), inviteId), HEC_NoError);
        }
        return {only(bob.receivedInvitations), offer.makeRequestData(sender), *sender.credentials};
    }

    SecByteBlock request()
    {
        EXPECT_EQ(bob.receive(invite(), inviteId), HEC_NoError);
        EXPECT_EQ(bob.acceptInvitation(password), HEC_NoError);
        return bob.messagesToBeSent.at(0).encodedMessage;
    }

    /// An answer to Bob's request, which Alice has verified but not processed.
    ICA::OK draftOk()
    {
        ICA::Message received;
        const SecByteBlock bytes = request();
        CryptoPP::StringStore source(bytes.data(), bytes.size());
        // Without processing, Alice gets no task and her invitation stays open.
        EXPECT_EQ(received.BERDecodeInitAndVerify(source, alice), HEC_NoError);
        return *ICA::OK::create(dynamic_cast<ICA::Request&>(received.getUnsignedMessage()),
                                ICA::makeOKData(offer));
    }

    SecByteBlock ok()
    {
        EXPECT_EQ(alice.receive(request(), requestId), HEC_NoError);
        return alice.tasks.at(0).okReply.encodedMessage;
    }

    /// An envelope as a dishonest client would make it: without checking what it signs.
    SecByteBlock seal(const ICA::UnsignedMessage& draft, const MemoryProfile& signer) const
    {
        // Working on a clone leaves the draft free to be altered and sealed again.
        const std::unique_ptr<ICA::UnsignedMessage> message = draft.clone();
        EXPECT_EQ(message->initAuthentication(alice), HEC_NoError);
        const SecByteBlock der = ASN1::toDer(*message);
        // The HMAC comes first here, but the signature comes first in the envelope.
        const auto [hmac, signature] = message->authenticate(der, signer);
        return envelope(der, signature, hmac);
    }

    static SecByteBlock envelope(const SecByteBlock& der, const SecByteBlock& signature,
                                 const SecByteBlock& hmac)
    {
        CryptoPP::ByteQueue bytes;
        // The bytes go in as they are, so a test can also wrap something that is no message.
        const auto unsignedPart = [&](BufferedTransformation& record) { record.Put(der, der.size()); };
        ASN1::encodeRecord(bytes, Tag::Message, unsignedPart, signature, hmac);
        return takeAll(bytes);
    }

    struct Parts {
        SecByteBlock der;
        SecByteBlock signature;
        SecByteBlock hmac;
    };

    static Parts partsOf(const SecByteBlock& bytes)
    {
        CryptoPP::StringStore source(bytes.data(), bytes.size());
        ASN1::BERGeneralDecoder record(source, Tag::Message);
        // Braces evaluate their items from left to right, which reads the elements in the order
        // that envelope() wrote them.
        return {ASN1::takeElement(record), ASN1::decodeAs<ASN1::Asn1SecByteBlock>(record),
                ASN1::decodeAs<ASN1::Asn1SecByteBlock>(record)};
    }

    // The reference leads into the profile, so changes made through it count there, and it dangles
    // once the record is removed.
    template <class Record>
    static Record& only(MemoryProfile::ByExchangeId<Record>& records)
    {
        if (records.size() != 1)
            throw std::logic_error("There is not exactly one record");
        return records.begin()->second;
    }

    const Uri cloud{L"kelvara:///"};
    MemoryProfile alice{testUser(L"alice@example.com")};
    MemoryProfile bob{testUser(L"bob@example.com")};
    MemoryProfile mallory{testUser(L"mallory@example.com")};
    ICA::InvAdditionalDataSimple offer;
    // While this is empty, the invitation asks for no password.
    std::string password;
};

} // namespace Halmora::Testing
