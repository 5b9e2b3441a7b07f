/*
 * Writes a group's statistics, containers and members as ASN.1 records and reads them back, in two
 * layouts. The body includes the directory listing that the caller passes in and leaves
 * `agreementModule` untouched; the local form starts with that module and has no listing. Both use
 * the same helpers, whose lambdas hold a reference to the group and must run while it lives.
 * Fields are read in the order they are written, so an encoder and its decoder have to change
 * together.
 */
#include "HighLevel/GroupInfoMemento.h"

namespace Halmora::HighLevel {
namespace {

constexpr char criticalExtensionComplaint[] =
    "A critical, unknown extension is in Group Info Without AAM packet.";

// The fields that both forms have.

auto writeContainers(const GroupInfoMemento& group)
{
    return [&group](BufferedTransformation& record) {
        ASN1::encodeRecord(record, Tag::List, [&](BufferedTransformation& list) {
            for (const Uri& container : group.containerUris)
                container.DEREncode(list);
        });
    };
}

auto readContainers(GroupInfoMemento& group)
{
    return [&group](BufferedTransformation& record) {
        // The memento may already be filled. Without this its old containers would stay in front
        // of those just read.
        group.containerUris.clear();
        ASN1::decodeRecord(record, Tag::List, ASN1::untilEnd([&](BufferedTransformation& list) {
                               group.containerUris.push_back(ASN1::decodeAs<Uri>(list));
                           }));
    };
}

auto writeMembers(const GroupInfoMemento& group)
{
    return [&group](BufferedTransformation& record) {
        ASN1::encodeRecord(record, Tag::MemberList, [&](BufferedTransformation& list) {
            for (const auto& [email, member] : group.memberEntries)
                member.DEREncode(list);
        });
    };
}

auto readMembers(GroupInfoMemento& group)
{
    return [&group](BufferedTransformation& record) {
        group.memberEntries.clear();
        ASN1::decodeRecord(record, Tag::MemberList, ASN1::untilEnd([&](BufferedTransformation& list) {
                               const auto member = ASN1::decodeAs<UserIdentityEntry>(list);
                               // The key is the address exactly as written. Of two records with
                               // the same spelling the later one stays; two that differ only in
                               // case both stay, so `getPermissionOf` has to go through all
                               // entries.
                               group.memberEntries.insert_or_assign(member.email, member);
                           }));
    };
}

} // namespace

GroupInfoMemento::GroupInfoMemento(const SecByteBlock& stored)
{
    ASN1::fromDer(stored, [this](BufferedTransformation& source) { decodeLocal(source); });
}

GroupInfoMemento GroupInfoMemento::copy() const
{
    // The module is held through its interface, so it is cloned by encoding and decoding it.
    // Without a module this throws, and `uploadOrUndo` then ends before its step has run.
    CryptoPP::ByteQueue storedModule;
    requireAgreementModule().DEREncode(storedModule);

    GroupInfoMemento other;
    other.agreementModule = decodeAgreementModule(storedModule);
    other.stats = stats;
    other.containerUris = containerUris;
    other.memberEntries = memberEntries;
    return other;
}

SecByteBlock GroupInfoMemento::toBytes() const
{
    return ASN1::toDer([this](BufferedTransformation& target) { encodeLocal(target); });
}

IAgreementModule& GroupInfoMemento::requireAgreementModule() const
{
    if (!agreementModule)
        throw ASN1::DEREncodeErr("Agreement module is not present, encoding is not possible");
    return *agreementModule;
}

void GroupInfoMemento::encodeBody(BufferedTransformation& target, const DirectoryMemento& directory) const
{
    ASN1::encodeRecord(target, Tag::GroupInfoMemento, stats, writeContainers(*this), directory,
                       writeMembers(*this));
}

void GroupInfoMemento::decodeBody(BufferedTransformation& source, DirectoryMemento& directory)
{
    // Critical extensions are checked before the rest is ignored; the other way round they would
    // be skipped unseen.
    ASN1::decodeRecord(source, Tag::GroupInfoMemento, stats, readContainers(*this), directory,
                       readMembers(*this), reservedExtensions(criticalExtensionComplaint), ASN1::ignoredRest);
}

void GroupInfoMemento::encodeLocal(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::GroupInfoMemento, requireAgreementModule(), stats, writeContainers(*this),
                       writeMembers(*this));
}

void GroupInfoMemento::decodeLocal(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::GroupInfoMemento);
    // `decodeAgreementModule` creates the module's object, while the other fields are filled in
    // place.
    agreementModule = decodeAgreementModule(record);
    ASN1::decode(record, stats, readContainers(*this), readMembers(*this));
    ASN1::refuseCriticalExtensions(record, criticalExtensionComplaint);
    ASN1::ignoredRest(record);
    record.MessageEnd();
}

} // namespace Halmora::HighLevel
