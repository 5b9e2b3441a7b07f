#include "HighLevel/UserIdentityEntry.h"

#include "Util/ASN1/ASNObjects.h"
#include "Util/HalmoraError.h"

namespace Halmora::HighLevel {

void WriteTicket::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::WriteTicket, level);
}

void WriteTicket::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeRecord(source, Tag::WriteTicket, level);
}

void UserIdentityEntry::initWriteTicket()
{
    writeTicket.emplace(WriteTicket::ownerLevel);
}

void UserIdentityEntry::setPermission(FilePermissionType type, byte grantorLevel)
{
    if (grantorLevel == WriteTicket::editorLevel)
        throw HALMORA_ERROR(HEC_UserIdentityEntryCantInviteWithEditorPerm);

    switch (type) {
    case FPT_Reader: writeTicket.reset(); break;
    case FPT_Editor: writeTicket.emplace(WriteTicket::editorLevel); break;
    case FPT_Manager: writeTicket.emplace(static_cast<byte>(grantorLevel + 1)); break;
    case FPT_Owner: throw HALMORA_ERROR(HEC_UserIdentityEntryCantAddOwner);
    default: throw HALMORA_ERROR(HEC_UserIdentityEntryUnknownPermission);
    }
}

FilePermissionType UserIdentityEntry::getPermission() const
{
    if (!writeTicket)
        return FPT_Reader;

    switch (writeTicket->level) {
    case WriteTicket::ownerLevel: return FPT_Owner;
    case WriteTicket::editorLevel: return FPT_Editor;
    default: return FPT_Manager;
    }
}

void UserIdentityEntry::DEREncode(BufferedTransformation& target) const
{
    ASN1::DERGeneralEncoder record(target, Tag::UserIdentityEntry);
    ASN1::encode(record, email, certificate, groupUri);
    ICA::encodeCloudAccounts(record, Tag::UserIdentityAccountList, Tag::UserIdentityAccount, cloudAccounts);
    validity.DEREncode(record);
    if (writeTicket)
        writeTicket->DEREncode(record);
    record.MessageEnd();
}

void UserIdentityEntry::BERDecode(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::UserIdentityEntry);
    ASN1::decode(record, email, certificate, groupUri);
    cloudAccounts = ICA::decodeCloudAccounts(record, Tag::UserIdentityAccountList, Tag::UserIdentityAccount);
    validity.BERDecode(record);
    if (ASN1::nextIs(record, Tag::WriteTicket))
        writeTicket.emplace().BERDecode(record);
    ASN1::refuseCriticalExtensions(record, "An unknown extension is included in the User Identity Entry.");
    record.MessageEnd();
}

} // namespace Halmora::HighLevel
