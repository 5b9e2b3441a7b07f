/*
 * Keeps a group's members and the symmetric key they share, and reads and writes the record that
 * carries both. A change of the member list goes through `rekey`, which draws a new group key and
 * a new secret, encrypts the secret to each member's RSA key, and wraps the group key under a key
 * derived from the secret and the member ids. `getGroupKey` goes the same way back with one
 * member's private key and remembers the result. After decoding, the group key stays unknown until
 * that call.
 */
#include "HighLevel/AAM_RSA.h"

#include "ICA/Keys/AgreeKeyRSA.h"
#include "Util/ASN1/ASNObjects.h"
#include "Util/HalmoraError.h"

#include <cryptopp/aes.h>
#include <cryptopp/hmac.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

namespace Halmora::HighLevel {
namespace {

using KeyWrap = CryptoPP::ECB_Mode<CryptoPP::AES>;

/// How a member's entry names the hash of its RSA-OAEP encryption.
constexpr unsigned oaepHashId = 8;

/// AES-256 in ECB mode: the extension that holds the wrapped group key.
CryptoPP::OID keyWrapOid()
{
    return CryptoPP::OID(2) + 16 + 840 + 1 + 101 + 3 + 4 + 1 + 41;
}

// ECB takes no IV, adds no padding and needs whole 16-byte blocks, so the output is as long as the
// input: a 32-byte group key becomes two blocks. `Direction` selects encryption or decryption.
template <class Direction>
SecByteBlock applyKeyWrap(const SecByteBlock& keyEncryptionKey, const SecByteBlock& input)
{
    SecByteBlock output(input.size());
    Direction(keyEncryptionKey, keyEncryptionKey.size()).ProcessData(output, input, input.size());
    return output;
}

const ICA::IPubAgreeKey& requireKey(const std::unique_ptr<ICA::IPubAgreeKey>& key)
{
    if (!key)
        throw HALMORA_ERROR(HEC_AAMMemberPubKeyIsNull);
    return *key;
}

} // namespace

AAM_RSA::AAM_RSA(const ICA::Certificate& creator)
{
    addMember(creator);
}

void AAM_RSA::addMember(const ICA::Certificate& member)
{
    const SecByteBlock id = ICA::certificateId(member);
    // A known id keeps the key it has and causes no re-keying, even if the certificate brings
    // another key; `holdsAnotherKeyFor` tells whether it does.
    if (members.contains(id))
        return;
    members.emplace(id, MemberData{member.getPublicAgreeKey().cloneAgreeKey(), SecByteBlock()});
    rekey();
}

void AAM_RSA::removeMember(const SecByteBlock& memberId)
{
    // The old wrapping key was derived with the removed id, so the remaining members need a new
    // one. An unknown id changes nothing, not even the key version.
    if (members.erase(memberId) != 0)
        rekey();
}

std::vector<SecByteBlock> AAM_RSA::memberIds() const
{
    std::vector<SecByteBlock> ids;
    for (const auto& [id, member] : members)
        ids.push_back(id);
    return ids;
}

bool AAM_RSA::holdsAnotherKeyFor(const ICA::Certificate& member) const
{
    const auto found = members.find(ICA::certificateId(member));
    if (found == members.end())
        return false;
    try {
        return !found->second.publicKey || !found->second.publicKey->equals(member.getPublicAgreeKey());
    } catch (const HalmoraError&) {
        // The certificate has no agreement key, so any key is another.
        return true;
    }
}

void AAM_RSA::rekey()
{
    const SecByteBlock newGroupKey = randomBytes(Util::symmetricKeySize);
    const SecByteBlock memberSecret = randomBytes(Util::symmetricKeySize);
    for (auto& [id, member] : members) {
        const auto* rsaKey = dynamic_cast<const ICA::PubAgreeKeyRSA*>(&requireKey(member.publicKey));
        if (!rsaKey)
            throw HALMORA_ERROR(HEC_AAMMemberKeyTypeMismatch);
        member.encryptedSecret = rsaKey->encrypt(memberSecret);
    }
    wrappedGroupKey = applyKeyWrap<KeyWrap::Encryption>(keyEncryptionKey(memberSecret), newGroupKey);
    // The version starts at 12, so creating the group makes key 13, and adding the next member
    // makes key 14. The key is cached here, so `getGroupKey` needs no private key after a
    // re-keying.
    groupKey = std::make_unique<Util::AES256Key>(newGroupKey, ++keyVersion);
}

SecByteBlock AAM_RSA::keyEncryptionKey(const SecByteBlock& memberSecret) const
{
    CryptoPP::HMAC<CryptoPP::SHA256> hmac(memberSecret, memberSecret.size());
    // The ids go in by the map's order, not by the order of joining, so the writer and a reader
    // derive the same key from the same list. With one id more or fewer the result is another key,
    // which doesn't unwrap the group key.
    for (const auto& [id, member] : members)
        hmac.Update(id, id.size());
    SecByteBlock key(hmac.DigestSize());
    hmac.Final(key);
    return key;
}

const Util::AES256Key& AAM_RSA::getGroupKey(const ICA::Certificate& own, const ICA::IPrivAgreeKey& ownKey)
{
    if (groupKey)
        return *groupKey;

    const auto entry = members.find(ICA::certificateId(own));
    if (entry == members.end())
        throw HALMORA_ERROR(HEC_GroupInfoNoKEKForUser);
    const SecByteBlock memberSecret =
        ownKey.decryptGroupAgreeInfo(ICA::RSAPubGroupAgreeInfo(entry->second.encryptedSecret));
    // Checked before the unwrapping, which can handle only whole blocks.
    if (wrappedGroupKey.size() != Util::symmetricKeySize || memberSecret.size() != Util::symmetricKeySize)
        throw HALMORA_ERROR(HEC_AAMInappropiateKeySize);

    groupKey = std::make_unique<Util::AES256Key>(
        applyKeyWrap<KeyWrap::Decryption>(keyEncryptionKey(memberSecret), wrappedGroupKey), keyVersion);
    return *groupKey;
}

void AAM_RSA::DEREncode(BufferedTransformation& target) const
{
    ASN1::ExtensionList extensions;
    // Only the wrapped form is written, so a decoded module can be encoded again without the group
    // key having been unlocked.
    extensions.emplace(keyWrapOid(), ASN1::Extension(keyWrapOid(), wrappedGroupKey));

    const auto memberList = [this](BufferedTransformation& record) {
        ASN1::encodeSequence(record, [this](BufferedTransformation& list) {
            for (const auto& [id, member] : members)
                ASN1::encodeSequence(list, id, requireKey(member.publicKey), oaepHashId,
                                     member.encryptedSecret);
        });
    };
    ASN1::encodeRecord(target, Tag::AgreementModuleRSA, moduleType, keyVersion, extensions, memberList);
}

void AAM_RSA::BERDecode(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::AgreementModuleRSA);
    if (ASN1::decodeAs<unsigned>(record) != moduleType)
        throw ASN1::BERDecodeErr("This AAM is not an RSA AAM");
    ASN1::decode(record, keyVersion);
    decodeWrappedGroupKey(record);
    ASN1::decodeSequence(record,
                         ASN1::untilEnd([this](BufferedTransformation& list) { decodeMember(list); }));
    record.MessageEnd();
}

void AAM_RSA::decodeWrappedGroupKey(BufferedTransformation& source)
{
    ASN1::ExtensionList extensions;
    if (ASN1::nextIs(source, ASN1::universalConstructed, CryptoPP::SEQUENCE))
        extensions.BERDecode(source);

    // An unknown extension is skipped unless it is marked critical. The one with the wrapped key
    // is taken whatever its mark.
    for (const auto& [oid, extension] : extensions) {
        if (oid == keyWrapOid())
            wrappedGroupKey = extension.value;
        else if (extension.critical)
            throw ASN1::BERDecodeErr("An unknown critical extension is used in Agreement Module Packet. ");
    }
    if (wrappedGroupKey.empty())
        throw ASN1::BERDecodeErr("Encrypted group key is not presented in the Group Member Packet");
}

void AAM_RSA::decodeMember(BufferedTransformation& source)
{
    const auto hashId = [](BufferedTransformation& entry) {
        if (ASN1::decodeAs<unsigned>(entry) != oaepHashId)
            throw ASN1::BERDecodeErr("Unsupported hash algorithm is used");
        // The format allows a second number here, and gives it no meaning.
        if (ASN1::nextIs(entry, ASN1::universalPrimitive, CryptoPP::INTEGER))
            ASN1::takeElement(entry);
    };

    SecByteBlock id;
    auto publicKey = std::make_unique<ICA::PubAgreeKeyRSA>();
    SecByteBlock encryptedSecret;
    ASN1::decodeSequence(
        source, id, *publicKey, hashId, encryptedSecret,
        reservedExtensions("An unknown critical extension is used in Group Member Entry Packet. "),
        ASN1::ignoredRest);
    // Of two entries with the same id, the later one stays. The key is an RSA one by construction,
    // as `rekey` demands.
    members.insert_or_assign(id, MemberData{std::move(publicKey), encryptedSecret});
}

} // namespace Halmora::HighLevel
