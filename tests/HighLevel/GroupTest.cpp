/*
 * Runs a shared group through several clients, each with its own store, log and group object, that
 * work on one record in a simulated cloud. Group joins them through a common memory blob, and
 * ServiceGroup through a service whose requests can be counted and made to fail. A client learns
 * of another's change by downloading, and after a restart it goes on from its log. Records that no
 * client would write come from publishEdited and plantRootKey, which alter the writer's own copy
 * before his client uploads it, or from replaceRecord and sealUnder, which write the cloud object
 * directly. recordIn and SplitRecord open the cloud's record to check its keys and body.
 */
#include "HighLevel/AAM_RSA.h"
#include "HighLevel/GroupInfoState.h"
#include "ObjectSupport.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "support/ICA/MemoryProfile.h"
#include "support/LowLevel/Simulation.h"

#include <future>

namespace Halmora::Testing {
namespace {

using namespace HighLevel;
using enum DownloadResult;
using Loopback::Fault;
using testing::ElementsAre;
using Permissions = std::map<std::wstring, FilePermissionType>;

const std::wstring ownerEmail = TestGroup::ownerEmail;
const std::wstring bobEmail = L"bob@example.com";
const std::wstring carolEmail = L"carol@example.com";

// The keys are the addresses exactly as spelled, so an entry that differs only in case is a second
// key. Comparing the whole map therefore also shows that no twin entry is left.
Permissions permissionsIn(const GroupMember& member)
{
    Permissions permissions;
    for (const auto& [user, permission] : member.group->getMemberPermissions())
        permissions.emplace(user.email, permission);
    return permissions;
}

// Takes the entry with the highest key in the error map, or HEC_NoError if the map is empty. It
// also expects the group to be idle, so each use checks that the operation before it has come to
// its end.
HalmoraErrorCode lastErrorOf(const GroupMember& member)
{
    const GroupInfoStateRecord record = member.group->getStateRecord();
    EXPECT_EQ(record.state, GroupInfoState::Idle);
    return record.errors.empty() ? HEC_NoError : record.errors.rbegin()->second.code;
}

/// A profile that the test has to itself.
GroupInfo::ProfileAccess lent(ICA::ICARoamingProfile& profile)
{
    // The profile is held by reference and must outlive the returned function.
    return [&profile](const auto& use) { use(profile); };
}

// The user needn't be a member yet, as only his certificate and accounts are read. A test passes a
// stopped provider to make the upload fail.
HalmoraErrorCode add(GroupMember& by, const GroupMember& user, FilePermissionType permission,
                     const ICanSyncProvider& canSync = alwaysSync)
{
    return by.group->addGroupMember(user.credentials.certificate, user.accounts(), permission, canSync);
}

/// The cloud's record of the group, without the packets around it.
SecByteBlock recordIn(GroupMember& reader)
{
    const Util::IKey& noKey = Util::NoEncryptionKey::instance();
    std::string record;
    // Data runs from the outermost filter inwards: integrity check, decryption, decompression,
    // then the string. The flag true pumps everything through during construction, so the string
    // is complete after this statement.
    CryptoPP::StringSource(
        downloadFrom(*reader.store, reader.group->getUriLocked()).bytes, true,
        new ASN1::IntegrityProtectedDPFilter(
            noKey, new ASN1::SymmetricallyEncryptedDPDecoderFilter(
                       noKey, new ASN1::CompressedDPDecoderFilter(new CryptoPP::StringSink(record)))));
    return toBytes(record);
}

/// Stores the plain bytes as the object, under the key. Anyone who may write can do this.
void sealUnder(GroupMember& writer, const Uri& uri, const Util::IKey& key, const SecByteBlock& plain)
{
    tamper(writer, uri, [&](std::string& blob) {
        // tamper hands over the present content of the object, which has to go, or the new packet
        // would be appended to it.
        blob.clear();
        auto* integrity =
            new ASN1::IntegrityPacket(key.getKeyBytes(), key.getKeyVersion(),
                                      randomBytes(ASN1::integritySaltSize), new CryptoPP::StringSink(blob));
        // The bytes are compressed, then encrypted, and the integrity packet goes around the
        // result, the reverse of what recordIn undoes. Each filter owns the next one, which is why
        // the unique pointer is released here.
        CryptoPP::StringSource(
            plain.data(), plain.size(), true,
            new ASN1::CompressedDataPacketEncoderFilter(key.createEncryptFilter(integrity).release()));
    });
}

/// Anyone who may write can do this: the outer packets have no secret.
void replaceRecord(GroupMember& writer, const SecByteBlock& record)
{
    sealUnder(writer, writer.group->getUriLocked(), Util::NoEncryptionKey::instance(), record);
}

/// The two halves of a record.
struct SplitRecord {
    explicit SplitRecord(const SecByteBlock& record)
    {
        CryptoPP::StringStore source(record.data(), record.size());
        ASN1::decodeRecord(source, Tag::GroupInfo, [&](BufferedTransformation& content) {
            // The order matters: decoding the module consumes its part of the content, and what is
            // left is the encrypted body.
            module = decodeAgreementModule(content);
            encryptedBody = takeAll(content);
        });
    }

    // Passes on the module's own reference, so use the key while this object and its module live.
    // It fails with HEC_GroupInfoNoKEKForUser for credentials that the module doesn't list.
    const Util::AES256Key& keyFor(const ICA::AgreementCredentials& credentials) const
    {
        return module->getGroupKey(credentials.certificate, *credentials.privateKey);
    }

    // A wrong key makes this throw, and the tests on removed members count on that.
    SecByteBlock openBody(const Util::IKey& key) const
    {
        std::string body;
        CryptoPP::StringSource(encryptedBody.data(), encryptedBody.size(), true,
                               new ASN1::SymmetricallyEncryptedDPDecoderFilter(
                                   key, new ASN1::CompressedDPDecoderFilter(new CryptoPP::StringSink(body))));
        return toBytes(body);
    }

    // Puts another body behind the same module. The key isn't compared with the one that the
    // module wraps, so a test can make the two disagree, for example by giving the right bytes and
    // a wrong version.
    SecByteBlock withBody(const SecByteBlock& body, const Util::IKey& key) const
    {
        return ASN1::toDer([&](BufferedTransformation& target) {
            ASN1::encodeRecord(target, Tag::GroupInfo, *module, [&](BufferedTransformation& content) {
                // DATA_ONLY keeps the end-of-message signal of the filters out of the record that
                // is still being written. The redirector doesn't own its target, so releasing the
                // chain leaves the content buffer alone.
                CryptoPP::StringSource(
                    body.data(), body.size(), true,
                    new ASN1::CompressedDataPacketEncoderFilter(
                        key.createEncryptFilter(
                               new CryptoPP::Redirector(content, CryptoPP::Redirector::DATA_ONLY))
                            .release()));
            });
        });
    }

    // Not const, so that a test can put another module in front of the same body.
    std::unique_ptr<IAgreementModule> module;
    SecByteBlock encryptedBody;
};

/// Uploads a record that the member's client would never write.
void publishEdited(GroupMember& writer, const std::function<void(GroupInfoMemento&)>& edit)
{
    // The order is what makes this work: the edit goes into the log, the restart makes the client
    // load it, and the upload sends it. Without the restart the client would upload the copy it
    // has in memory. The edit also stays in the writer's log, so a second call builds on the
    // first.
    const Uri uri = writer.group->getUriLocked();
    const auto memento = writer.log->loadGroup(uri);
    edit(*memento);
    writer.log->saveGroup(*memento, uri);
    writer.restart();
    // In a helper, a failed ASSERT leaves only the helper, and the calling test runs on.
    ASSERT_EQ(writer.group->upload(0, alwaysSync), HEC_NoError);
}

struct Group : testing::Test {
    // Asks the cloud what the user may really do in the group's container, which can differ from
    // what the record says.
    FilePermissionType accessOf(const std::wstring& email) const
    {
        return cloud->getPermission(email, group.uri().path);
    }

    // Must come before the group, whose construction already calls the lambda that uses the blob.
    const std::shared_ptr<LowLevel::MemoryBlob> cloud = std::make_shared<LowLevel::MemoryBlob>();
    TestGroup group{[this](const std::wstring& email) { return memoryStoreOf(email, cloud); }};
    GroupMember& owner = group.owner();
};

struct ServiceGroup : testing::Test {
    // Declared first because the stores of the group are made from it.
    TestService service;
    TestGroup group{storesOf(service)};
    GroupMember& owner = group.owner();
};

// Reads the decrypted body with fixed tags in a fixed sequence: the statistics, the containers,
// the children and the members. A change in the order of encoding would break clients already in
// use, and it fails here.
TEST_F(Group, StoresItsBodyInTheDocumentedOrder)
{
    const SplitRecord record(recordIn(owner));
    GroupStats stats;
    Uri container;
    DirectoryMemento children;
    UserIdentityEntry member;
    ASN1::fromDer(record.openBody(record.keyFor(owner.credentials)), [&](BufferedTransformation& source) {
        ASN1::decodeRecord(
            source, Tag{48}, stats, [&](auto& body) { ASN1::decodeRecord(body, Tag{32}, container); },
            children, [&](auto& body) { ASN1::decodeRecord(body, Tag{39}, member); });
    });

    EXPECT_EQ(std::tuple(stats.groupName, stats.groupUri, stats.version),
              std::tuple(L"Shared", group.uri(), 1U));
    EXPECT_EQ(container, Uri(L"memory", L"", group.uri().path, L""));
    // The top folder is the child with the empty name. The name leads to its URI, and the URI to
    // its metadata, with one key of version 1 in a new group.
    EXPECT_THAT(children.byUri.at(children.byName.at(L"")).keys, ElementsAre(testing::Key(1U)));
    EXPECT_EQ(std::tuple(member.email, member.groupUri, member.cloudAccounts, member.getPermission()),
              std::tuple(ownerEmail, group.uri(), owner.accounts(), FPT_Owner));
}

// The top folder is the only child a group has: no second can be added, it can't be removed, and a
// key for any other URI is refused. Groups are deleted with deleteGroup_L, so the general
// deleteInCloud isn't permitted.
TEST_F(Group, HasOneChildAndNoName)
{
    GroupInfo& info = *owner.group;
    EXPECT_CODE(info.addChild(L"second", FileType::Directory), HEC_GroupInfoNoChildCanBeAdded);
    EXPECT_CODE(info.removeChildEntry(L""), HEC_GroupInfoNoChildCanBeRemoved);
    EXPECT_CODE(info.ensureChildKey(Uri(L"memory:///9/9"), 2), HEC_GroupInfoOnlyRootDirCanBeHandled);
    EXPECT_CODE(info.deleteInCloud(), HEC_NotPermittedOperation);
}

TEST_F(ServiceGroup, CarriesItsMembersThroughTheStoreAndTheLog)
{
    GroupMember& bob = group.add(bobEmail, FPT_Manager);
    GroupMember& carol = group.add(carolEmail, FPT_Editor);
    push(carol, L"a.txt", "from Carol");

    bob.restart();
    // Unchanged shows that the log gave back the newest record together with its etag.
    EXPECT_EQ(bob.group->downloadLocked(alwaysSync), Unchanged);
    // The address is found although its case differs from the one in the entry.
    EXPECT_EQ(bob.group->setMemberPermission(L"CAROL@example.com", FPT_Reader, alwaysSync), HEC_NoError);

    EXPECT_EQ(carol.group->downloadLocked(alwaysSync), Downloaded);
    EXPECT_EQ(permissionsIn(carol),
              (Permissions{{ownerEmail, FPT_Owner}, {bobEmail, FPT_Manager}, {carolEmail, FPT_Reader}}));
    EXPECT_EQ(carol.group->getMembers().front(), (HalmoraUser{bobEmail, L"bob Tester"}));
    // A new group is at version 1 and the two additions bring it to 3. Changing Carol's permission
    // doesn't raise it.
    EXPECT_EQ(carol.group->getVersionLocked(), 3U);
    EXPECT_EQ(pull(bob, L"a.txt"), "from Carol");
    // This refusal comes from the store: the new permission was set there as well as in the
    // record.
    EXPECT_EQ(freshRoot(carol)->upload(3, alwaysSync), HEC_CloudAuthenticationError);

    EXPECT_EQ(bob.group->deleteGroup_L(), HEC_GroupInfoNoPermission);
    EXPECT_EQ(owner.group->deleteGroup_L(), HEC_NoError);
    // Bob's client tells a deleted group apart from a failed download, but still records an error
    // for it.
    EXPECT_EQ(bob.group->downloadLocked(alwaysSync), Deleted);
    EXPECT_EQ(lastErrorOf(bob), HEC_CloudUriDeleted);
}

// Gathers each key that Bob can read while he is a member, then tries all of them on the record
// and on what was written after his removal. None may open anything, while Carol, who stays, can
// still read.
TEST_F(Group, LocksARemovedMemberOutWhateverKeysHeKept)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    std::vector<SecByteBlock> keysOfBob;
    // Run before and after Carol joins, so the list has the keys of both group versions: the group
    // key, and the keys of the top folder and of the file.
    const auto keepKeys = [&] {
        keysOfBob.push_back(SplitRecord(recordIn(bob)).keyFor(bob.credentials).getKeyBytes());
        const auto root = freshRoot(bob);
        // The braced list has its own copies of the rings, so they stay valid when the temporary
        // child file is gone.
        for (const Util::KeyRing& ring : {root->getKeys(), root->openChildFile(L"old")->getKeys()}) {
            for (const auto& [version, key] : ring)
                keysOfBob.push_back(key->getKeyBytes());
        }
    };
    push(owner, L"old", "before");
    keepKeys();
    GroupMember& carol = group.add(carolEmail, FPT_Reader);
    push(owner, L"old", "still before");
    keepKeys();

    ASSERT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);
    EXPECT_EQ(accessOf(bobEmail), FPT_None);
    // Two files and the top folder, all written when Bob was already out.
    const Uri blobs[] = {push(owner, L"old", "after"), push(owner, L"new", "after"),
                         freshRoot(owner)->getUri()};

    // The store goes on serving him, and he tries each of his keys in the place of the right one.
    bob.store = carol.store;
    bob.restart();
    EXPECT_EQ(bob.group->downloadLocked(alwaysSync), Failed);
    EXPECT_EQ(lastErrorOf(bob), HEC_GroupInfoNoKEKForUser);

    const SplitRecord record(recordIn(bob));
    // The true version goes with each of Bob's keys, so that a failure is due to the key's bytes
    // and not to a version that doesn't match.
    const int groupKeyVersion = record.keyFor(owner.credentials).getKeyVersion();
    // Only a failed integrity check counts as not opened. Any other error leaves the lambda and
    // fails the test, so a broken download can't pass for a key that doesn't fit.
    const auto opens = [&](const Uri& uri, const SecByteBlock& keyBytes) {
        try {
            const Util::AES256Key key(keyBytes, owner.group->getVersionLocked());
            CryptoPP::StringSource(downloadFrom(*bob.store, uri).bytes, true,
                                   new ASN1::IntegrityProtectedDPFilter(key, new CryptoPP::BitBucket));
            return true;
        } catch (const T_DerivedHalmoraError<HEC_SerHashVerificationError>&) {
            return false;
        }
    };
    for (const SecByteBlock& key : keysOfBob) {
        EXPECT_ANY_THROW(record.openBody(Util::AES256Key(key, groupKeyVersion)));
        for (const Uri& uri : blobs)
            EXPECT_FALSE(opens(uri, key)) << uri;
    }

    ASSERT_EQ(carol.group->downloadLocked(alwaysSync), Downloaded);
    // The counter-check: with the right key the same lambda returns true, which gives the refusals
    // above their meaning.
    EXPECT_TRUE(opens(blobs[2], freshRoot(carol)->getNewestKey(0)->getKeyBytes()));
    EXPECT_EQ(pull(carol, L"old"), "after");
}

TEST_F(Group, LetsEachMemberMakeOnlyTheChangesOfHisPermission)
{
    GroupMember& manager = group.add(L"manager@example.com", FPT_Manager);
    GroupMember& editor = group.add(bobEmail, FPT_Editor);
    GroupMember& reader = group.add(carolEmail, FPT_Reader);
    GroupMember& peer = group.add(L"peer@example.com", FPT_Manager);
    GroupMember& stranger = group.user(L"stranger@example.com");
    const auto set = [](GroupMember& by, GroupMember& user, FilePermissionType permission) {
        return by.group->setMemberPermission(user.email, permission, alwaysSync);
    };
    const auto remove = [](GroupMember& by, GroupMember& user) {
        return by.group->removeGroupMember(user.email, alwaysSync);
    };
    const SecByteBlock before = recordIn(owner);

    // Nobody makes a second owner, and the owner's own entry stays as it is, even for himself. A
    // manager can neither appoint a manager nor touch one. Those below can't change members at
    // all, and get the same answer for someone who isn't in the group.
    EXPECT_THAT((std::vector{add(owner, stranger, FPT_Owner), add(owner, owner, FPT_Reader),
                             set(owner, owner, FPT_Manager), set(owner, peer, FPT_Owner),
                             add(manager, stranger, FPT_Manager), add(manager, peer, FPT_Reader),
                             set(manager, editor, FPT_Manager), set(manager, peer, FPT_Reader),
                             remove(manager, peer), remove(manager, owner), add(editor, stranger, FPT_Reader),
                             set(editor, reader, FPT_Editor), remove(editor, reader),
                             remove(editor, stranger), remove(reader, stranger)}),
                testing::Each(HEC_GroupInfoNoPermission));
    EXPECT_EQ(lastErrorOf(reader), HEC_GroupInfoNoPermission);
    // For this same editor and stranger, removal was refused for lack of permission, while setting
    // a permission reports that the user isn't found.
    EXPECT_EQ(set(editor, stranger, FPT_Reader), HEC_GroupInfoUserNotFound);
    EXPECT_EQ(remove(owner, owner), HEC_GroupInfoCannotDeleteYourself);
    EXPECT_CODE(add(owner, stranger, FPT_None), HEC_UserIdentityEntryUnknownPermission);
    // Equal bytes prove that none of the refused calls uploaded anything.
    EXPECT_EQ(recordIn(owner), before);

    // A braced list is evaluated from left to right, so the second removal meets a member who is
    // already gone, and still succeeds.
    EXPECT_THAT((std::vector{add(manager, stranger, FPT_Editor), set(manager, reader, FPT_Editor),
                             remove(manager, editor), remove(manager, editor)}),
                testing::Each(HEC_NoError));
    // The owner's client hasn't downloaded since, so it still has the version from before these
    // calls. The four together raise it by three.
    EXPECT_EQ(manager.group->getVersionLocked(), owner.group->getVersionLocked() + 3);
    EXPECT_EQ(std::tuple(accessOf(stranger.email), accessOf(reader.email), accessOf(editor.email)),
              std::tuple(FPT_Editor, FPT_Editor, FPT_None));
}

TEST_F(Group, KeepsNoEntryAndNoKeyOfAMemberWhoIsReplacedOrRemoved)
{
    const ICA::AgreementCredentials& first = group.add(bobEmail, FPT_Editor).credentials;
    // The same address with new credentials, as for a user who starts over with another
    // certificate.
    const ICA::AgreementCredentials second = newAgreementCredentials(testUser(bobEmail), {});
    const ICA::AgreementCredentials& capitals = testUser(L"BOB@example.com").agreement;
    const auto moduleSize = [&] { return SplitRecord(recordIn(owner)).module->memberIds().size(); };

    // Each round adds a certificate for an address that is already listed, first as it was and
    // then in capitals. The new entry has to take the place of the old one, so the module stays at
    // two members: the owner and the latest certificate.
    for (const ICA::AgreementCredentials* next : {&second, &capitals}) {
        ASSERT_EQ(owner.group->addGroupMember(next->certificate, {}, FPT_Reader, alwaysSync), HEC_NoError);
        EXPECT_EQ(permissionsIn(owner),
                  (Permissions{{ownerEmail, FPT_Owner}, {next->certificate.getEmail(), FPT_Reader}}));
        EXPECT_NO_THROW(SplitRecord(recordIn(owner)).keyFor(*next));
        EXPECT_EQ(moduleSize(), 2U);
    }

    // Now two entries differ only in the case of their address, and the module lists four
    // certificates: the owner's, the one in capitals and both earlier ones. A single removal by
    // address has to clear all but the owner's.
    publishEdited(owner, [&](GroupInfoMemento& memento) {
        UserIdentityEntry twin = memento.memberEntries.begin()->second;
        twin.email = L"Bob@example.com";
        twin.certificate = first.certificate;
        memento.memberEntries.emplace(twin.email, twin);
        memento.agreementModule->addMember(first.certificate);
        memento.agreementModule->addMember(second.certificate);
    });
    ASSERT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);
    EXPECT_EQ(permissionsIn(owner), (Permissions{{ownerEmail, FPT_Owner}}));
    EXPECT_EQ(moduleSize(), 1U);
}

TEST_F(Group, PublishesNothingOfAChangeThatFailed)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    GroupMember& carol = group.user(carolEmail);
    // Compares the module and the decrypted body instead of the stored bytes, so that the same
    // content counts as equal after it was encrypted anew.
    const auto published = [&] {
        const SplitRecord record(recordIn(owner));
        return ASN1::toDer(*record.module) + record.openBody(record.keyFor(owner.credentials));
    };
    const SecByteBlock before = published();

    // This provider forbids syncing, which stops each change at its upload.
    const SettableCanSyncProvider stopped(false);
    EXPECT_EQ(add(owner, carol, FPT_Manager, stopped), HEC_CloudPumpAllError);
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, stopped), HEC_CloudPumpAllError);
    EXPECT_EQ(owner.group->setMemberPermission(bobEmail, FPT_Manager, stopped), HEC_CloudPumpAllError);
    EXPECT_ANY_THROW(
        owner.group->addGroupMember(testUser(bob.email).certificate, {}, FPT_Reader, alwaysSync));

    // Sends what the owner's client holds in memory. Had a failed change stayed there, it would be
    // published now and the comparison would show it.
    ASSERT_EQ(owner.group->upload(0, alwaysSync), HEC_NoError);
    EXPECT_EQ(published(), before);
}

TEST_F(Group, KeepsAnUploadedChangeThatCouldNotBeSaved)
{
    group.add(bobEmail, FPT_Editor);
    // The upload still succeeds and the first write to the log after it fails, so cloud and log
    // disagree.
    owner.log->failAfterWrites(0);

    EXPECT_CODE(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_LocalLogDatabaseError);

    EXPECT_EQ(lastErrorOf(owner), HEC_LocalLogDatabaseError);
    // The copy in memory follows the cloud, which already has the record without Bob, although the
    // call ended in an error.
    EXPECT_EQ(permissionsIn(owner), (Permissions{{ownerEmail, FPT_Owner}}));

    owner.log->stopFailing();
    EXPECT_EQ(owner.group->downloadLocked(alwaysSync), Unchanged);
    owner.restart();
    // The state was saved once the log worked again: version 1 for the new group, 2 with Bob and 3
    // without him, read back from the log.
    EXPECT_EQ(owner.group->getVersionLocked(), 3U);
    // The entry is gone already, but repeating the removal is allowed and leaves Bob without
    // access to the container.
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);
    EXPECT_EQ(accessOf(bobEmail), FPT_None);
}

TEST_F(Group, CatchesUpAfterAConflictSoThatTheNextAttemptKeepsBothChanges)
{
    GroupMember& bob = group.add(bobEmail, FPT_Manager);
    ASSERT_EQ(add(bob, group.user(carolEmail), FPT_Reader), HEC_NoError);

    // The owner's copy dates from before Carol joined, so its upload meets a changed etag. The
    // failed attempt brings the client up to date, which is why the same call succeeds next with
    // no download in between.
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_CloudEtagConflict);
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);

    EXPECT_EQ(permissionsIn(owner), (Permissions{{ownerEmail, FPT_Owner}, {carolEmail, FPT_Reader}}));
}

TEST_F(Group, SetsPermissionsOnItsOwnContainerWhateverItsRecordLists)
{
    const Uri otherCaskel = newShareIn(*owner.store);
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    // If the client went by this list, the owner's next change would hand Bob access to a share
    // that has nothing to do with the group.
    publishEdited(bob, [&](GroupInfoMemento& memento) { memento.containerUris = {otherCaskel}; });
    ASSERT_EQ(owner.group->downloadLocked(alwaysSync), Downloaded);
    // Starts after the download, so that it catches only what the change of permission logs.
    const LogCapture log;

    EXPECT_EQ(owner.group->setMemberPermission(bobEmail, FPT_Reader, alwaysSync), HEC_NoError);

    EXPECT_EQ(cloud->getPermission(bobEmail, otherCaskel.path), FPT_None);
    EXPECT_EQ(accessOf(bobEmail), FPT_Reader);
    EXPECT_TRUE(log.contains(HEC_GroupInfoChangeShareContainerPermissionsFailed));
}

TEST_F(Group, KeepsTheOwnerItKnewWhateverAWriterUploads)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    GroupMember& carol = group.add(carolEmail, FPT_Reader);
    const Permissions known{{ownerEmail, FPT_Owner}, {bobEmail, FPT_Editor}, {carolEmail, FPT_Reader}};
    // The refused record must both fail the download and be reported as a decoding error.
    const auto refusedBy = [&](GroupMember& member) {
        EXPECT_EQ(member.group->downloadLocked(alwaysSync), Failed);
        EXPECT_EQ(lastErrorOf(member), HEC_BerDecodeError);
    };

    // Bob declares himself an owner, so that the record has two.
    publishEdited(bob, [&](GroupInfoMemento& memento) {
        memento.memberEntries.at(bobEmail).writeTicket.emplace(WriteTicket::ownerLevel);
    });
    refusedBy(owner);
    EXPECT_EQ(permissionsIn(owner), known);
    // One who knows no owner yet takes only a record with a single one.
    carol.startFrom(group.uri());
    refusedBy(carol);

    // Bob's log still has the first edit, so this record keeps his owner-level ticket and puts a
    // default one into the owner's entry.
    publishEdited(
        bob, [&](GroupInfoMemento& memento) { memento.memberEntries.at(ownerEmail).writeTicket.emplace(); });
    refusedBy(owner);
    EXPECT_EQ(permissionsIn(owner), known);
    EXPECT_EQ(accessOf(bobEmail), FPT_Editor);

    // Such a record is no version to catch up with: the owner's next change replaces it.
    ASSERT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);
    EXPECT_EQ(accessOf(bobEmail), FPT_None);
    EXPECT_EQ(accessOf(ownerEmail), FPT_Owner);
    // Carol's client started over and knows no owner, and it takes this record because it has a
    // single one.
    EXPECT_EQ(carol.group->downloadLocked(alwaysSync), Downloaded);
    EXPECT_EQ(permissionsIn(carol), (Permissions{{ownerEmail, FPT_Owner}, {carolEmail, FPT_Reader}}));
}

TEST_F(ServiceGroup, NeverAsksTheStoreToChangeTheOwnersOwnAccount)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    group.add(carolEmail, FPT_Reader);
    // One edit gives the owner's entry a second account, the other leaves it with none. The client
    // has to recognize the owner in both cases without relying on the listed accounts.
    const std::function<void(UserIdentityEntry&)> edits[] = {
        [&](UserIdentityEntry& entry) {
            entry.cloudAccounts.emplace_back(bob.store->getRootUri(), L"OWNER@example.com");
        },
        [&](UserIdentityEntry& entry) { entry.cloudAccounts.clear(); },
    };
    for (const auto& edit : edits) {
        publishEdited(bob, [&](GroupInfoMemento& memento) { edit(memento.memberEntries.at(ownerEmail)); });
        ASSERT_EQ(owner.group->downloadLocked(alwaysSync), Downloaded);

        // Two real changes in each round, the second of which makes Carol a reader again for the
        // next round.
        EXPECT_EQ(owner.group->setMemberPermission(carolEmail, FPT_Editor, alwaysSync), HEC_NoError);
        EXPECT_EQ(owner.group->setMemberPermission(carolEmail, FPT_Reader, alwaysSync), HEC_NoError);
        // Bob has to catch up first, or his next edited upload would meet a conflict.
        ASSERT_EQ(bob.group->downloadLocked(alwaysSync), Downloaded);
    }
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);
    EXPECT_EQ(downloadFrom(*bob.store, push(owner, L"new", "after")).error, HEC_CloudAuthenticationError);
}

TEST_F(ServiceGroup, GrantsNoAccountThatIsNotTheAddressOfItsEntry)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    group.add(carolEmail, FPT_Reader);
    // Carol's entry now also names Bob's account. Granting access to all accounts of the remaining
    // entries would let Bob back in through hers.
    publishEdited(bob, [&](GroupInfoMemento& memento) {
        memento.memberEntries.at(carolEmail).cloudAccounts.emplace_back(bob.store->getRootUri(), bobEmail);
    });
    ASSERT_EQ(owner.group->downloadLocked(alwaysSync), Downloaded);
    const LogCapture log;

    // Rewrites the permissions from the record that Bob prepared. The foreign account is left out
    // and logged, and the removal as a whole still succeeds.
    ASSERT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);

    EXPECT_EQ(downloadFrom(*bob.store, push(owner, L"new", "after")).error, HEC_CloudAuthenticationError);
    EXPECT_TRUE(log.contains(HEC_MessageClientRecursiveIssuerEmailCheck));
}

TEST_F(Group, KeepsAManagerWhoseEntryAWriterRespelledInCharge)
{
    GroupMember& carol = group.add(carolEmail, FPT_Manager);
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    publishEdited(bob, [](GroupInfoMemento& memento) {
        // Taking the node out of the map allows its key to be changed. Key and address are set
        // together, so the record stays consistent and only the spelling differs.
        auto entry = memento.memberEntries.extract(carolEmail);
        entry.key() = entry.mapped().email = L"Carol@Example.com";
        memento.memberEntries.insert(std::move(entry));
    });
    ASSERT_EQ(carol.group->downloadLocked(alwaysSync), Downloaded);

    // Carol's client still finds its own entry when the case has changed, and with it her right to
    // remove members.
    EXPECT_EQ(carol.group->getOwnPermissionLocked(), FPT_Manager);
    EXPECT_EQ(carol.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);
}

/// Gives the root a key in the writer's record, in the place of any of its version.
void plantRootKey(GroupMember& writer, const Util::IKey& key)
{
    // A copy of the top folder's metadata is edited and put back into the live group, so neither
    // the log nor a restart is involved, unlike in publishEdited.
    SerializableMetadata root = writer.group->getChildMetadataByName(L"");
    Util::addKey(root.keys, key.clone());
    const_cast<DirectoryMemento&>(writer.group->getChildren()).add(root);
    ASSERT_EQ(writer.group->upload(0, alwaysSync), HEC_NoError);
}

// The ring is ordered by version, so its last element is the newest key. The ring must not be
// empty.
std::uint32_t newestRootKeyOf(const GroupInfo& group)
{
    return group.getChildMetadataByName(L"").keys.rbegin()->first;
}

// Each case is an edit that Bob publishes before he is removed, with the result that the owner's
// download must have. Whether the edit is accepted or refused, the removal has to take away his
// access, his entries and his place in the module, and give the top folder a key newer than his.
TEST_F(Group, LocksOutAWriterWhateverHeDidToTheRecordBeforeHisRemoval)
{
    const GroupMember& carol = group.add(carolEmail, FPT_Reader);
    using Edit = std::function<void(GroupMember&)>;
    const auto editMembers = [](const std::function<void(GroupInfoMemento&)>& edit) {
        // The edit is captured by value, as the returned function outlives the parameter.
        return [edit](GroupMember& bob) { publishEdited(bob, edit); };
    };
    const std::tuple<const char*, Edit, DownloadResult> cases[] = {
        {"a twin entry under his address with a space", editMembers([](GroupInfoMemento& memento) {
             UserIdentityEntry twin = memento.memberEntries.at(bobEmail);
             twin.email = bobEmail + L" ";
             memento.memberEntries.emplace(twin.email, twin);
         }),
         Downloaded},
        {"his certificate under another address", editMembers([](GroupInfoMemento& memento) {
             UserIdentityEntry other = memento.memberEntries.at(bobEmail);
             other.email = L"nobody@example.com";
             other.cloudAccounts.clear();
             other.writeTicket.reset();
             memento.memberEntries.emplace(other.email, other);
         }),
         Failed},
        {"his key in the module under another member's certificate",
         editMembers([&](GroupInfoMemento& memento) {
             // The keys are exchanged in the encoded bytes. The lengths around them stay right
             // only if both keys encode to the same size.
             std::string module(asText(ASN1::toDer(*memento.agreementModule)));
             const SecByteBlock carolsKey = ASN1::toDer(carol.credentials.certificate.getPublicAgreeKey());
             module.replace(
                 module.find(asText(carolsKey)), carolsKey.size(),
                 asText(ASN1::toDer(testUser(bobEmail).agreement.certificate.getPublicAgreeKey())));
             CryptoPP::StringStore source(module);
             memento.agreementModule = decodeAgreementModule(source);
         }),
         Failed},
        {"a lowered version",
         editMembers([](GroupInfoMemento& memento) { memento.stats.version = GroupStats::firstVersion; }),
         Failed},
        {"a root key above the version",
         [](GroupMember& bob) {
             plantRootKey(bob, Util::AES256Key(randomBytes(Util::symmetricKeySize), 100));
         },
         Downloaded},
        {"a version as far above as many member changes take it",
         editMembers([](GroupInfoMemento& memento) { memento.stats.version += 1u << 15; }), Downloaded},
        {"the highest version", editMembers([](GroupInfoMemento& memento) {
             memento.stats.version = std::numeric_limits<std::uint32_t>::max();
         }),
         Failed},
        {"a root key of the highest version",
         [](GroupMember& bob) {
             // As an int the highest 32-bit value becomes -1, and read as unsigned it is
             // 4294967295 again. No key could be numbered above it.
             plantRootKey(bob, Util::AES256Key(randomBytes(Util::symmetricKeySize),
                                               static_cast<int>(std::numeric_limits<std::uint32_t>::max())));
         },
         Failed},
    };
    for (const auto& [edit, publish, seenByOwner] : cases) {
        SCOPED_TRACE(edit);
        // Each time in as a new member, who holds no copy of what he made the last time.
        group.user(bobEmail).group.reset();
        GroupMember& bob = group.add(bobEmail, FPT_Editor);
        // Read before the edit is published, so that it doesn't count a planted key.
        const std::uint32_t readByBob = newestRootKeyOf(*bob.group);
        publish(bob);
        // The keys of a refused record never reach the owner's copy.
        const std::uint32_t heldByBob = seenByOwner == Downloaded ? newestRootKeyOf(*bob.group) : readByBob;
        EXPECT_EQ(owner.group->downloadLocked(alwaysSync), seenByOwner);
        if (seenByOwner == Failed) {
            EXPECT_EQ(lastErrorOf(owner), HEC_BerDecodeError);
        }

        // After a refused download the owner's client works from its last good copy, and this
        // upload replaces Bob's record.
        ASSERT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);

        EXPECT_EQ(accessOf(bobEmail), FPT_None);
        const SplitRecord record(recordIn(owner));
        EXPECT_CODE(record.keyFor(bob.credentials), HEC_GroupInfoNoKEKForUser);
        // Bob's private key mustn't open the entry under Carol's certificate either, which a
        // public key exchanged in the module would have made possible.
        EXPECT_ANY_THROW(
            record.module->getGroupKey(carol.credentials.certificate, *bob.credentials.privateKey));
        // The new key has to outrank each one Bob has, planted ones included: after a planted
        // version 100 it must be at least 101. Otherwise clients that pick the newest key would go
        // on writing under his.
        EXPECT_GT(newestRootKeyOf(*owner.group), heldByBob);
        EXPECT_EQ(permissionsIn(owner), (Permissions{{ownerEmail, FPT_Owner}, {carolEmail, FPT_Reader}}));
    }
}

TEST_F(Group, RaisesNoVersionPastTheHighest)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    publishEdited(bob, [](GroupInfoMemento& memento) {
        memento.stats.version = std::numeric_limits<std::uint32_t>::max();
    });
    // A client with no copy of its own can't tell how far the version has come.
    owner.startFrom(group.uri());
    // The client that had its own copy refused this version in the test above, while one that
    // starts from the URI alone accepts it.
    ASSERT_EQ(owner.group->downloadLocked(alwaysSync), Downloaded);
    const SecByteBlock before = recordIn(owner);

    // The removal needs the next version, but 4294967295 + 1 is 0 in 32 bits. The change is
    // refused before anything is uploaded.
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_GroupInfoUploadError);

    EXPECT_EQ(owner.group->getVersionLocked(), std::numeric_limits<std::uint32_t>::max());
    EXPECT_TRUE(recordIn(owner) == before);
}

TEST_F(Group, ReKeysOnARemovalWhoseMemberTheModuleNoLongerLists)
{
    const GroupMember& carol = group.add(carolEmail, FPT_Reader);
    GroupMember& bob = group.add(bobEmail, FPT_Editor);

    // Bob keeps his entry, and wraps a group key of his choosing for the others alone.
    SplitRecord record(recordIn(bob));
    const SecByteBlock body = record.openBody(record.keyFor(bob.credentials));
    auto chosen = std::make_unique<AAM_RSA>(owner.credentials.certificate);
    chosen->addMember(carol.credentials.certificate);
    // The key is read back with the owner's credentials, as the module was made from certificates
    // alone and doesn't list Bob.
    const Util::AES256Key& wrapped =
        chosen->getGroupKey(owner.credentials.certificate, *owner.credentials.privateKey);
    // An own copy of bytes and version, for use after the module has been handed over.
    const Util::AES256Key bobsKey(wrapped.getKeyBytes(), wrapped.getKeyVersion());
    record.module = std::move(chosen);
    // The body is encrypted under the key that the new module wraps, so the record fits together
    // and the owner's client accepts it.
    replaceRecord(bob, record.withBody(body, bobsKey));
    ASSERT_EQ(owner.group->downloadLocked(alwaysSync), Downloaded);

    // Removing an id that the module doesn't list leaves its key as it is, so the removal has to
    // draw a new group key on other grounds.
    ASSERT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_NoError);

    const SplitRecord after(recordIn(owner));
    EXPECT_FALSE(after.keyFor(owner.credentials).getKeyBytes() == bobsKey.getKeyBytes())
        << "the removal left the group key that Bob chose";
}

TEST_F(Group, KeepsThePlantedRootKeyForWhatWasWrittenUnderIt)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    push(owner, L"old", "before");
    // The planted key takes the group's current version, and so the place of the genuine key of
    // that version.
    const unsigned version = owner.group->getVersionLocked();
    const Util::NoEncryptionKey planted(static_cast<int>(version));
    plantRootKey(bob, planted);
    // The top folder is really stored under the planted key. Dropping that key later would make
    // the folder unreadable.
    sealUnder(bob, owner.group->getChildUri(L""), planted, ASN1::toDer(freshRoot(owner)->getChildren()));
    ASSERT_EQ(owner.group->downloadLocked(alwaysSync), Downloaded);
    // Null means that the ring has no key of this version fit for writing: the planted one
    // encrypts nothing.
    ASSERT_EQ(owner.group->newRootDirectoryLocked()->getNewestKey(version), nullptr);

    ASSERT_EQ(owner.group->renewRootKeyLocked(alwaysSync), HEC_NoError);

    const auto root = owner.group->newRootDirectoryLocked();
    const Util::IKey* fresh = root->getNewestKey(version);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(Util::isFullAES256Key(*fresh));
    // The renewed ring still opens the folder as Bob sealed it, so the planted key was kept for
    // reading beside the fresh one.
    EXPECT_EQ(root->download(alwaysSync), Downloaded);
    ASSERT_EQ(bob.group->downloadLocked(alwaysSync), Downloaded);
    EXPECT_EQ(pull(bob, L"old"), "before");
}

TEST_F(Group, StaysWholeWhenTheCloudsRecordIsUnusable)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    const SplitRecord sound(recordIn(bob));
    const Util::AES256Key& key = sound.keyFor(bob.credentials);
    const SecByteBlock body = sound.openBody(key);
    SecByteBlock lateBody = body;
    // The search finds the end of the last time in the body, and 14 characters before it the year
    // begins. The digit after that is the second of the year, so 2025 would become 2425. The
    // length stays the same, and with it all lengths in the encoding.
    const std::size_t lastTime = asText(body).rfind(".000Z") - std::string_view("YYYYMMDDhhmmss").size();
    lateBody[lastTime + 1] = '4'; // Four centuries on, with the same leap years.
    // Encodes Bob's saved group with a listing whose only child is the altered top folder. The
    // module and the key stay sound, so only the folder's name or URI can be the reason for a
    // refusal.
    const auto withRoot = [&](const std::wstring& name, const Uri& uri) {
        SerializableMetadata root = bob.group->getChildMetadataByName(L"");
        root.name = name;
        root.uri = uri;
        DirectoryMemento listing;
        listing.add(root);
        const auto memento = bob.log->loadGroup(group.uri());
        return sound.withBody(ASN1::toDer([&](auto& target) { memento->encodeBody(target, listing); }), key);
    };
    const Uri rootUri = owner.group->getChildUri(L"");
    const SecByteBlock before = owner.log->loadGroup(group.uri())->toBytes();
    const std::wstring etag = owner.group->getLastKnownEtag();

    // The third case has the right key bytes under a wrong version, and so gets another code. The
    // last two point the top folder at the group itself and at an object in another share.
    const std::pair<SecByteBlock, HalmoraErrorCode> cases[] = {
        {toBytes("no record"), HEC_BerDecodeError},
        {sound.withBody(SecByteBlock(body, body.size() - 1), key), HEC_BerDecodeError},
        {sound.withBody(body, Util::AES256Key(key.getKeyBytes(), 99)), HEC_SerUnknownError},
        {withRoot(L"no root", rootUri), HEC_BerDecodeError},
        {withRoot(L"", group.uri()), HEC_BerDecodeError},
        {withRoot(L"", newObjectIn(*bob.store, newShareIn(*bob.store))), HEC_BerDecodeError},
    };
    for (const auto& [record, expected] : cases) {
        replaceRecord(bob, record);
        EXPECT_EQ(owner.group->downloadLocked(alwaysSync), Failed);
        EXPECT_EQ(lastErrorOf(owner), expected);

        // Writes the state in memory to the log. Any part of the refused record that had been
        // taken over would show in the comparison.
        owner.group->saveLocalState();
        EXPECT_EQ(owner.log->loadGroup(group.uri())->toBytes(), before);
        // If the etag of the refused record were kept, the client would take itself to be up to
        // date with it.
        EXPECT_EQ(owner.group->getLastKnownEtag(), etag);
        EXPECT_EQ(owner.group->newRootDirectoryLocked()->getUri(), rootUri);
    }

    // A time that can't be written is no reason to refuse a record, or to fail every later save.
    replaceRecord(bob, sound.withBody(lateBody, key));
    EXPECT_EQ(owner.group->downloadLocked(alwaysSync), DownloadResult::Downloaded);
    // The latest time that fits into 31 bits of seconds, 2147483647 after the start of 1970. The
    // time four centuries on is saved as this one.
    EXPECT_THAT(std::string(asText(owner.log->loadGroup(group.uri())->toBytes())),
                testing::HasSubstr("20380119031407"));
}

TEST_F(ServiceGroup, AnnouncesEachStateAndEndsIdleAfterAnyFailure)
{
    using enum GroupInfoState;
    GroupMember& bob = group.user(bobEmail);
    std::vector<GroupInfoState> states;
    owner.group->getStateOwner().writeLock()->stateChanged.connect(
        [&](const auto& record) { states.push_back(record.state); });

    EXPECT_EQ(add(owner, bob, FPT_Editor), HEC_NoError);
    // Exchanging the list for an empty one makes the next check see only the states of the
    // removal.
    EXPECT_THAT(std::exchange(states, {}), ElementsAre(Uploading, Idle, SettingPermissions, Idle, Idle));
    EXPECT_EQ(lastErrorOf(owner), HEC_NoError);

    // The record is uploaded before the permissions are set, so this failure comes after Bob has
    // left the list. The call returns the error, and one member remains.
    service.fail("setpermission", Fault::error("Forbidden"));
    EXPECT_EQ(owner.group->removeGroupMember(bobEmail, alwaysSync), HEC_CloudAuthenticationError);
    EXPECT_THAT(states, ElementsAre(Uploading, Idle, SettingPermissions, Idle));
    EXPECT_EQ(lastErrorOf(owner), HEC_CloudAuthenticationError);
    EXPECT_EQ(owner.group->getMembers().size(), 1U);

    bob.startFrom(group.uri());
    // Bob's client knows only the URI and has downloaded nothing, so encoding its record throws.
    // The group must be idle even after an exception of this kind.
    EXPECT_THROW(bob.group->upload(1, alwaysSync), ASN1::DEREncodeErr);
    EXPECT_EQ(lastErrorOf(bob), HEC_UncaughtRuntimeError);
}

TEST(NewGroup, IsUploadedInAtMostThreeAttempts)
{
    for (const std::size_t failures : {2, 3}) {
        // A new service in each round, so that the counts start at zero.
        TestService service;
        service.fail("uploadfile", Fault::error("BytesQuotaReached"), failures);

        EXPECT_CODE(TestGroup(storesOf(service)),
                    failures == 2 ? HEC_NoError : HEC_CloudUserStorageLimitReached);
        // With the record in the store, the top folder's first version follows it.
        EXPECT_EQ(service.requestCount("uploadfile"), failures == 2 ? 4U : 3U);
    }
}

TEST(NewGroup, IsCreatedAlsoWhereItsTopFolderCantBeUploaded)
{
    TestService service;
    std::size_t uploads = 0;
    // The counter goes up only for uploads, as the second condition isn't evaluated for other
    // calls. The first upload, the record, passes. The next three, for the folder, fail, which
    // makes four in all.
    service.failWhen(
        [&](const Loopback::Request& request) { return request.call == "uploadfile" && ++uploads > 1; },
        Fault::error("BytesQuotaReached"), 3);
    const LogCapture log;

    EXPECT_CODE(TestGroup(storesOf(service)), HEC_NoError);
    EXPECT_EQ(service.requestCount("uploadfile"), 4U);
    EXPECT_TRUE(log.contains("The top folder's first version is left to the first push"));
}

TEST_F(Group, InvitesOnlyThoseWhomTheUserCouldAdd)
{
    GroupMember& bob = group.add(bobEmail, FPT_Editor);
    MemoryProfile inviter(testUser(ownerEmail));
    // Bob is a member already, which is noticed in spite of the other spelling.
    EXPECT_EQ(owner.group->createInvitation(FPT_Reader, SecByteBlock(), lent(inviter), L"Bob@example.com"),
              HEC_GroupInfoUserAlreadyExists);
    EXPECT_EQ(bob.group->createInvitation(FPT_Reader, SecByteBlock(), lent(inviter), carolEmail),
              HEC_GroupInfoNoPermission);

    ASSERT_EQ(owner.group->createInvitation(FPT_Manager, toBytes("word"), lent(inviter), carolEmail),
              HEC_NoError);

    ASSERT_EQ(inviter.messagesToBeSent.size(), 1U);
    EXPECT_EQ(inviter.sentInvitations.size(), 1U);
    MemoryProfile invitee(testUser(carolEmail));
    ASSERT_EQ(invitee.receive(inviter.messagesToBeSent.front().encodedMessage), HEC_NoError);
    const auto offer = invitee.receivedInvitations.begin()->second.invitationData.value();
    // Version 2 and two members: the new group with its owner, and Bob. The password that was
    // given shows up only as a flag.
    EXPECT_EQ(std::tuple(offer.groupUri, offer.groupStats.version, offer.memberCount, offer.permission,
                         offer.passwordRequired),
              std::tuple(group.uri(), 2U, 2U, FPT_Manager, true));
    EXPECT_THAT(offer.requiredClouds, ElementsAre(owner.store->getRootUri()));
    EXPECT_EQ(invitee.acceptInvitation("word"), HEC_NoError);
}

TEST_F(Group, CanBeReadByOtherThreadsAndByPostedListenersWhileItChanges)
{
    std::size_t membersSeenByListener = 0;
    owner.group->getStateOwner().writeLock()->stateChanged.connect([&](const auto&) {
        // The members are read in the posted task and not in the listener itself.
        Util::NotificationHold::post([&] { membersSeenByListener = owner.group->getMembers().size(); });
    });
    // The other thread keeps reading while this one adds members, until it sees a key of version 3
    // and three members: version 1 and the owner, plus two additions.
    auto reading = std::async(std::launch::async, [&] {
        return eventually([&] {
            return owner.group->newRootDirectoryLocked()->getNewestKey(3) &&
                   owner.group->getMembers().size() == 3;
        });
    });

    group.add(bobEmail, FPT_Editor);
    group.add(carolEmail, FPT_Editor);

    // Waits for the reading thread to finish, so it can't outlive what it refers to.
    EXPECT_TRUE(reading.get());
    EXPECT_EQ(membersSeenByListener, 3U);
}

} // namespace
} // namespace Halmora::Testing
