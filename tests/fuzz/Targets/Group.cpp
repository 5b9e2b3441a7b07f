// The input is a group's agreement module followed by its body, which Mallory encrypts under the key that the
// module gives to Alice. She owns the group, reads his record of it, stores it, and removes him.

#include "HighLevel/AAM_RSA.h"
#include "Util/ASN1/CompressedPacket.h"
#include "fuzz/Elements.h"
#include "fuzz/Scene.h"
#include "fuzz/Target.h"
#include "support/HighLevel/TestGroup.h"
#include "support/LowLevel/Simulation.h"
#include "support/LowLevel/StoreCalls.h"

namespace Halmora::Fuzz {
namespace {

using namespace HighLevel;

Refusals groupRefusals()
{
    return certificateRefusals() + Refusals{HEC_GroupInfoNoKEKForUser, HEC_AAMInappropiateKeySize,
                                            HEC_PrivKeyAgreePrivateKeyTypeUnknown, HEC_ASN1TimeEncodingError};
}

/// The module's secret may be one that Alice can't decrypt.
bool acceptsGroup(const std::function<void()>& read)
{
    try {
        return accepts(groupRefusals(), read);
    } catch (const CryptoPP::InvalidCiphertext&) {
        return false;
    }
}

/// Stands for an object beside the group, whose container has another name in every run.
const Uri rootPlaceholder(L"memory:///share/root");

std::string honestGroup()
{
    const Uri uri(L"memory:///share/group");
    GroupInfoMemento group;
    group.stats.groupName = L"Shared";
    group.stats.groupUri = uri;
    group.containerUris = {Uri(L"memory:///share/")};
    AAM_RSA module;
    for (const Testing::TestUser* user : {&alice(), &mallory()}) {
        UserIdentityEntry& member = group.memberEntries[user->email];
        member.email = user->email;
        member.certificate = user->agreement.certificate;
        member.groupUri = uri;
        member.cloudAccounts = {{Uri(L"memory:///"), user->email}};
        member.writeTicket.emplace(user == &alice() ? WriteTicket::ownerLevel : WriteTicket::editorLevel);
        module.addMember(member.certificate);
    }

    SerializableMetadata root;
    root.uri = rootPlaceholder;
    root.type = FileType::Directory;
    Util::addKey(root.keys,
                 std::make_unique<Util::AES256Key>(toBytes("The 32 octets of a key for tests"), 1));
    DirectoryMemento listing;
    listing.add(root);
    return derOf(module, [&](BufferedTransformation& target) { group.encodeBody(target, listing); });
}

std::string secretForAlice()
{
    const auto& key =
        dynamic_cast<const ICA::PubAgreeKeyRSA&>(alice().agreement.certificate.getPublicAgreeKey());
    return derOf(key.encrypt(randomBytes(Util::symmetricKeySize)));
}

/// The members' public keys get none: a writer can put any numbers there.
Placeholders groupPlaceholders(const std::string& secret)
{
    Placeholders placeholders = userPlaceholders();
    placeholders.add({derOf(certificateId(alice().agreement.certificate)),
                      derOf(certificateId(mallory().agreement.certificate)), secret});
    return placeholders;
}

/// The record as the cloud holds it; nothing when the module gives Alice no key.
std::optional<SecByteBlock> sealed(const std::string& moduleAndBody)
{
    CryptoPP::StringStore source(moduleAndBody);
    std::unique_ptr<Util::IKey> key;
    const auto openModule = [&] {
        key = decodeAgreementModule(source)
                  ->getGroupKey(alice().agreement.certificate, *alice().agreement.privateKey)
                  .clone();
    };
    if (!acceptsGroup(openModule))
        return std::nullopt;

    std::string fields = moduleAndBody.substr(0, moduleAndBody.size() - source.MaxRetrievable());
    ASN1::CompressedDataPacketEncoderFilter body(
        key->createEncryptFilter(new CryptoPP::StringSink(fields)).release());
    source.TransferTo(body);
    body.MessageEnd();
    return ASN1::toDer([&](BufferedTransformation& target) {
        ASN1::encodeRecord(target, Tag::GroupInfo, [&](BufferedTransformation& record) {
            record.Put(reinterpret_cast<const byte*>(fields.data()), fields.size());
        });
    });
}

/// Alice, with the group that she created and of which she has then read the record; nothing when she refuses
/// it.
std::optional<Testing::GroupMember> readAsAlice(const std::string& moduleAndBody)
{
    Testing::GroupMember member{
        alice().email, alice().agreement,
        Testing::memoryStoreOf(alice().email, std::make_shared<LowLevel::MemoryBlob>())};
    const Uri share = Testing::newShareIn(*member.store);
    const Uri groupUri = Testing::newObjectIn(*member.store, share);
    GroupStats stats;
    stats.groupUri = groupUri;
    member.group = std::make_shared<GroupInfo>(member.credentials.certificate, groupUri, stats,
                                               std::make_unique<AAM_RSA>(member.credentials.certificate),
                                               member.accounts(), member.credentials.privateKey->clone(),
                                               member.log, member.store);

    const auto placeRoot = [&, placeholder = derOf(rootPlaceholder)](const Element& element) {
        const bool isRoot = element.whole == placeholder;
        return isRoot ? std::optional(derOf(Testing::newObjectIn(*member.store, share))) : std::nullopt;
    };
    const auto record = sealed(rewriteElements(moduleAndBody, placeRoot));
    if (!record)
        return std::nullopt;

    CryptoPP::StringStore source(record->data(), record->size());
    if (!acceptsGroup([&] { member.group->BERDecode(source); }))
        return std::nullopt;
    return member;
}

/// Whatever keys the record gives the root, the next upload of the root is encrypted, if it is made at all.
void requireFullRootKey(const GroupInfo& group, bool mustHaveOne)
{
    const auto root = group.newRootDirectoryLocked();
    const Util::IKey* key = nullptr;
    if (!accepts({HEC_SerializableKeyError}, [&] { key = root->getNewestKey(group.getVersionLocked()); }))
        return require(!mustHaveOne, "a raised version gives the root a key");
    require(key ? Util::isFullAES256Key(*key) : !mustHaveOne,
            "an upload is made only under a full AES-256 key");
}

/// On our own service, an account is an address, and only the owner's may get the owner's level.
void requireOwnAccountsOnly(const GroupInfo& group)
{
    std::set<std::wstring> addresses;
    for (const auto& [member, permission] : group.getMemberPermissions()) {
        addresses.insert(StringHelper::toLowerTrimmed(member.email));
        require(permission != FPT_Owner || member.email == alice().email, "nobody but the owner is owner");
    }
    for (const FilePermissionPair& granted : group.wantedPermissions(Uri(L"kelvara:///share/"))) {
        require(addresses.contains(StringHelper::toLowerTrimmed(granted.email)),
                "no account is granted but a member's own");
        // The store compares accounts in the same form, and is never asked to change the owner's.
        require(granted.permission != FPT_Owner || StringHelper::toLowerTrimmed(granted.email) ==
                                                       StringHelper::toLowerTrimmed(alice().email),
                "nobody but the owner gets the owner's level");
    }
}

/// The version of the root's newest key, of any kind.
std::uint32_t newestRootKeyVersion(const GroupInfo& group)
{
    const Util::KeyRing& keys = group.getChildMetadataByName(L"").keys;
    return keys.empty() ? 0 : keys.rbegin()->first;
}

/// The record is unsigned, so Mallory can spoil a group. Then removing him has to fail as a whole.
void removeMallory(GroupInfo& group)
{
    const unsigned versionBefore = group.getVersionLocked();
    const std::uint32_t heldByMallory = newestRootKeyVersion(group);
    HalmoraErrorCode result = HEC_UnknownError;
    try {
        accepts({HEC_GroupInfoUserNotFound, HEC_DirectoryChildManagementError},
                [&] { result = group.removeGroupMember(mallory().email, Testing::alwaysSync); });
    } catch (const CryptoPP::Exception&) {
        require(group.getVersionLocked() == versionBefore, "a change that an unusable key stops is undone");
    }
    if (result != HEC_NoError)
        return;

    require(group.getVersionLocked() > versionBefore, "a removal raises the group version");
    for (const HalmoraUser& member : group.getMembers()) {
        require(StringHelper::toLowerTrimmed(member.email) != StringHelper::toLowerTrimmed(mallory().email),
                "a removed member is gone, in every spelling of his address");
    }
    requireFullRootKey(group, true);
    const Util::IKey* rootKey = Util::newestFullAES256Key(group.getChildMetadataByName(L"").keys);
    require(rootKey && static_cast<std::uint32_t>(rootKey->getKeyVersion()) > heldByMallory,
            "the root's new key is newer than any that he held");
}

class GroupTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        // Whichever secret she is given, Alice derives some key, and the body is encrypted under that.
        const auto useKnownSecret = [&](const Element& element) {
            const bool isSecret = element.identifier[0] == secret[0] && element.whole.size() == secret.size();
            return isSecret ? std::optional(secret) : std::nullopt;
        };
        const std::string group = rewriteElements(honestGroup(), useKnownSecret);
        require(readAsAlice(group).has_value(), "an honest group is accepted");
        return {placeholders.abridge(group)};
    }

    void run(std::string_view input) override
    {
        auto member = readAsAlice(placeholders.expand(input));
        if (!member)
            return;

        requireOwnAccountsOnly(*member->group);
        requireFullRootKey(*member->group, false);
        const auto permissions = member->group->getMemberPermissions();
        member->group->saveLocalState();
        member->restart();
        require(member->group->getMemberPermissions() == permissions, "a restart changes no permission");
        removeMallory(*member->group);
    }

private:
    const std::string secret = secretForAlice();
    const Placeholders placeholders = groupPlaceholders(secret);
};

} // namespace

std::unique_ptr<Target> makeGroupTarget()
{
    return std::make_unique<GroupTarget>();
}

} // namespace Halmora::Fuzz
