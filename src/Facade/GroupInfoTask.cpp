#include "Facade/GroupInfoTask.h"

#include "HighLevel/GroupInfo.h"

namespace Halmora::Facade {
namespace {

std::unique_ptr<GroupInfoTask> newTask(GroupInfoTaskType type)
{
    switch (type) {
    case GroupInfoTaskType::AddUser: return std::make_unique<AddUserToGroupTask>();
    case GroupInfoTaskType::ChangePermission: return std::make_unique<ChangeGroupPermissionTask>();
    case GroupInfoTaskType::RemoveUser: return std::make_unique<RemoveFromGroupTask>();
    }
    throw HALMORA_ERROR(HEC_GroupInfoTaskTypeUnknown);
}

} // namespace

std::unique_ptr<GroupInfoTask> GroupInfoTask::createFromBER(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::GroupInfoTask);
    GroupInfoTaskType type{};
    ASN1::decode(record, ASN1::EnumeratedField{type});
    std::unique_ptr<GroupInfoTask> task = newTask(type);
    task->groupUri.BERDecode(record);
    const SecByteBlock body = takeAll(record);
    record.MessageEnd();

    const auto readBody = [&task](BufferedTransformation& bytes) { task->decodeBody(bytes); };
    try {
        ASN1::fromDer(body, readBody);
    } catch (const ASN1::BERDecodeErr&) {
        // A body that is just an address is a removal, whichever type it was stored under.
        task = std::make_unique<RemoveFromGroupTask>(task->groupUri);
        ASN1::fromDer(body, readBody);
    }
    return task;
}

ASN1::Asn1SecByteBlock GroupInfoTask::keyFor(const Uri& group, const std::wstring& memberEmail)
{
    // Every spelling of an address is one member's, so that a removal waits behind his queued admission.
    return toBytes(StringHelper::toUtf8(group.toString() + StringHelper::toLowerTrimmed(memberEmail)));
}

bool GroupInfoTask::equals(const GroupInfoTask& other) const
{
    return ASN1::toDer(*this) == ASN1::toDer(other);
}

const ICA::MessageToBeSent& GroupInfoTask::getMessageToBeSent() const
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

void GroupInfoTask::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::GroupInfoTask, ASN1::EnumeratedField{type}, groupUri,
                       [this](BufferedTransformation& record) { encodeBody(record); });
}

void GroupInfoTask::BERDecode(BufferedTransformation&)
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

AddUserToGroupTask::AddUserToGroupTask(Uri group, ICA::MessageToBeSent okReply,
                                       ICA::Certificate memberCertificate, ICA::CloudAccounts memberClouds,
                                       FilePermissionType permission)
    : GroupInfoTask(GroupInfoTaskType::AddUser, std::move(group)),
      okReply(std::move(okReply)),
      memberCertificate(std::move(memberCertificate)),
      memberClouds(std::move(memberClouds)),
      permission(permission)
{}

std::unique_ptr<GroupInfoTask> AddUserToGroupTask::clone() const
{
    return std::make_unique<AddUserToGroupTask>(*this);
}

HalmoraErrorCode AddUserToGroupTask::apply(HighLevel::GroupInfo& group, const ICanSyncProvider& canSync) const
{
    return group.addGroupMember(memberCertificate, memberClouds, permission, canSync);
}

void AddUserToGroupTask::encodeBody(BufferedTransformation& target) const
{
    ASN1::encode(target, okReply, memberCertificate);
    ICA::encodeCloudAccounts(target, Tag::AddUserAccountList, Tag::AddUserAccount, memberClouds);
    ASN1::encode(target, ASN1::EnumeratedField{permission});
}

void AddUserToGroupTask::decodeBody(BufferedTransformation& source)
{
    ASN1::decode(source, okReply, memberCertificate);
    memberClouds =
        ICA::decodeCloudAccounts(source, Tag::AddUserAccountList, Tag::AddUserAccount, ASN1::ignoredRest);
    ASN1::decode(source, ASN1::EnumeratedField{permission});
}

ChangeGroupPermissionTask::ChangeGroupPermissionTask(Uri group, const FilePermissionPair& member)
    : GroupInfoTask(GroupInfoTaskType::ChangePermission, std::move(group)),
      memberEmail(member.email),
      permission(member.permission)
{}

std::unique_ptr<GroupInfoTask> ChangeGroupPermissionTask::clone() const
{
    return std::make_unique<ChangeGroupPermissionTask>(*this);
}

HalmoraErrorCode ChangeGroupPermissionTask::apply(HighLevel::GroupInfo& group,
                                                  const ICanSyncProvider& canSync) const
{
    return group.setMemberPermission(memberEmail, permission, canSync);
}

void ChangeGroupPermissionTask::encodeBody(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::ChangeGroupPermission, memberEmail, ASN1::EnumeratedField{permission});
}

void ChangeGroupPermissionTask::decodeBody(BufferedTransformation& source)
{
    ASN1::decodeRecord(source, Tag::ChangeGroupPermission, memberEmail, ASN1::EnumeratedField{permission},
                       ASN1::ignoredRest);
}

RemoveFromGroupTask::RemoveFromGroupTask(Uri group, std::wstring memberEmail)
    : GroupInfoTask(GroupInfoTaskType::RemoveUser, std::move(group)), memberEmail(std::move(memberEmail))
{}

std::unique_ptr<GroupInfoTask> RemoveFromGroupTask::clone() const
{
    return std::make_unique<RemoveFromGroupTask>(*this);
}

HalmoraErrorCode RemoveFromGroupTask::apply(HighLevel::GroupInfo& group,
                                            const ICanSyncProvider& canSync) const
{
    return group.removeGroupMember(memberEmail, canSync);
}

void RemoveFromGroupTask::encodeBody(BufferedTransformation& target) const
{
    ASN1::encode(target, memberEmail);
}

void RemoveFromGroupTask::decodeBody(BufferedTransformation& source)
{
    ASN1::decode(source, memberEmail);
}

} // namespace Halmora::Facade
