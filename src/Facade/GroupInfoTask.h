#pragma once

#include "ICA/Certificate.h"
#include "ICA/CloudAccounts.h"
#include "ICA/Messages/ArchivedMessage.h"
#include "Util/ASN1/ASNObjects.h"
#include "Util/CanSyncProvider.h"
#include "Util/FilePermission.h"
#include "Util/Uri.h"

#include <memory>

namespace Halmora::HighLevel {
class GroupInfo;
}

namespace Halmora::Facade {

enum class GroupInfoTaskType {
    AddUser = 1,
    ChangePermission = 2,
    RemoveUser = 3
};

/// A change of a Caskel's members that waits in the roaming profile until one of the user's machines has
/// carried it out. A task doesn't change once it is made.
class GroupInfoTask : public Util::Clonable<std::unique_ptr<GroupInfoTask>>, public ASN1Object {
public:
    /// Throws `HEC_GroupInfoTaskTypeUnknown` or `BERDecodeErr`.
    static std::unique_ptr<GroupInfoTask> createFromBER(BufferedTransformation& source);

    /// All tasks for one member of one Caskel have the same key, whichever spelling of his address they hold.
    static ASN1::Asn1SecByteBlock keyFor(const Uri& group, const std::wstring& memberEmail);
    ASN1::Asn1SecByteBlock taskKey() const { return keyFor(groupUri, getMemberEmail()); }

    GroupInfoTaskType getType() const { return type; }
    const Uri& getGroupUri() const { return groupUri; }
    virtual const std::wstring& getMemberEmail() const = 0;

    /// Whether the two are stored as the same bytes.
    bool equals(const GroupInfoTask& other) const;

    /// Returns and throws what the group does.
    virtual HalmoraErrorCode apply(HighLevel::GroupInfo& group, const ICanSyncProvider& canSync) const = 0;

    /// Whether a message is due once the task has been applied.
    virtual bool hasMessageToBeSent() const { return false; }
    /// Throws `HEC_NotPermittedOperation` when there is none.
    virtual const ICA::MessageToBeSent& getMessageToBeSent() const;

    void DEREncode(BufferedTransformation& target) const final;
    /// Throws `HEC_NotPermittedOperation`: the class depends on the record, so use `createFromBER`.
    void BERDecode(BufferedTransformation& source) final;

protected:
    GroupInfoTask(GroupInfoTaskType type, Uri groupUri) : type(type), groupUri(std::move(groupUri)) {}

    virtual void encodeBody(BufferedTransformation& target) const = 0;
    virtual void decodeBody(BufferedTransformation& source) = 0;

private:
    GroupInfoTaskType type;
    Uri groupUri;
};

/// Admits someone who has accepted an invitation, and then tells him so.
class AddUserToGroupTask final : public GroupInfoTask {
public:
    explicit AddUserToGroupTask(Uri group = {}, ICA::MessageToBeSent okReply = {},
                                ICA::Certificate memberCertificate = {}, ICA::CloudAccounts memberClouds = {},
                                FilePermissionType permission = FPT_None);

    std::unique_ptr<GroupInfoTask> clone() const override;
    const std::wstring& getMemberEmail() const override { return memberCertificate.getEmail(); }
    HalmoraErrorCode apply(HighLevel::GroupInfo& group, const ICanSyncProvider& canSync) const override;
    bool hasMessageToBeSent() const override { return true; }
    const ICA::MessageToBeSent& getMessageToBeSent() const override { return okReply; }

private:
    void encodeBody(BufferedTransformation& target) const override;
    void decodeBody(BufferedTransformation& source) override;

    ICA::MessageToBeSent okReply;
    ICA::Certificate memberCertificate;
    ICA::CloudAccounts memberClouds;
    FilePermissionType permission;
};

class ChangeGroupPermissionTask final : public GroupInfoTask {
public:
    explicit ChangeGroupPermissionTask(Uri group = {}, const FilePermissionPair& member = {});

    std::unique_ptr<GroupInfoTask> clone() const override;
    const std::wstring& getMemberEmail() const override { return memberEmail; }
    HalmoraErrorCode apply(HighLevel::GroupInfo& group, const ICanSyncProvider& canSync) const override;

private:
    void encodeBody(BufferedTransformation& target) const override;
    void decodeBody(BufferedTransformation& source) override;

    std::wstring memberEmail;
    FilePermissionType permission;
};

class RemoveFromGroupTask final : public GroupInfoTask {
public:
    explicit RemoveFromGroupTask(Uri group = {}, std::wstring memberEmail = {});

    std::unique_ptr<GroupInfoTask> clone() const override;
    const std::wstring& getMemberEmail() const override { return memberEmail; }
    HalmoraErrorCode apply(HighLevel::GroupInfo& group, const ICanSyncProvider& canSync) const override;

private:
    void encodeBody(BufferedTransformation& target) const override;
    void decodeBody(BufferedTransformation& source) override;

    std::wstring memberEmail;
};

} // namespace Halmora::Facade
