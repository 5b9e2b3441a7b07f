#pragma once

#include "ICA/Certificate.h"
#include "ICA/CloudAccounts.h"
#include "ICA/Validity.h"
#include "Util/FilePermission.h"

#include <optional>

namespace Halmora::HighLevel {

/// A member's right to write. A level between the owner's and an editor's is a manager's, and counts the
/// grants that lie between him and the owner.
struct WriteTicket : ASN1Object {
    static constexpr byte ownerLevel = 0;
    static constexpr byte editorLevel = 255;

    explicit WriteTicket(byte level = editorLevel) : level(level) {}

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    byte level;
};

/// One member of a group: who he is and what he may do. A plain value.
struct UserIdentityEntry : ASN1Object {
    /// Makes the member the owner. Only for the creator of a group.
    void initWriteTicket();
    /// Grants the permission in the name of a member whose ticket has `grantorLevel`. Throws a coded error,
    /// and changes nothing, when the grantor is an editor or the permission is none that can be granted.
    void setPermission(FilePermissionType type, byte grantorLevel);
    /// What the ticket, or the lack of one, amounts to.
    FilePermissionType getPermission() const;

    void DEREncode(BufferedTransformation& target) const override;
    /// A record without a ticket leaves `writeTicket` as it is, so read into a new entry.
    void BERDecode(BufferedTransformation& source) override;

    std::wstring email;
    /// The member's agreement certificate.
    ICA::Certificate certificate;
    Uri groupUri;
    ICA::CloudAccounts cloudAccounts;
    /// Both times tell when the entry was made.
    ICA::Validity validity;
    /// A reader has none.
    std::optional<WriteTicket> writeTicket;
};

} // namespace Halmora::HighLevel
