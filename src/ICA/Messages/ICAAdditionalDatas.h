#pragma once

#include "ICA/CloudAccounts.h"
#include "ICA/GroupStats.h"
#include "Util/FilePermission.h"

#include <optional>
#include <vector>

// What the three messages of an invitation are about. All are plain values.

namespace Halmora::ICA {

class ICARoamingProfile;

/// A payload is stored behind a number that names its kind, so only the `decode...AdditionalData` functions
/// can read one.
class AdditionalData : public ASN1Object {
public:
    void DEREncode(BufferedTransformation& target) const final;
    /// Always throws `std::runtime_error`.
    void BERDecode(BufferedTransformation& source) final;

    /// What follows the kind.
    virtual void DEREncodeBody(BufferedTransformation& target) const = 0;
    virtual void BERDecodeBody(BufferedTransformation& source) = 0;
};

/// The invitee's answer: which accounts of his are to be given access.
struct ReqAdditionalDataSimple final : AdditionalData {
    void DEREncodeBody(BufferedTransformation& target) const override;
    void BERDecodeBody(BufferedTransformation& source) override;

    Uri groupUri;
    CloudAccounts cloudAccounts;
};

/// The inviter's offer.
struct InvAdditionalDataSimple final : AdditionalData {
    /// The user's accounts on the clouds named here. Throws
    /// `HEC_MessageNecessaryAdminDomainAuthenticationDataNotFound` when he has none on a required cloud.
    ReqAdditionalDataSimple makeRequestData(const ICARoamingProfile& profile) const;

    void DEREncodeBody(BufferedTransformation& target) const override;
    void BERDecodeBody(BufferedTransformation& source) override;

    Uri groupUri;
    GroupStats groupStats;
    std::uint32_t memberCount = 0;
    /// Has no meaning, and is written with every bit set.
    std::uint32_t reserved = 0xFFFFFFFF;
    /// Root Uris of the clouds on which the invitee needs an account.
    std::vector<Uri> requiredClouds;
    /// Root Uris of the clouds on which his account is used if he has one.
    std::vector<Uri> optionalClouds;
    FilePermissionType permission = FPT_None;
    bool passwordRequired = false;
};

/// The group that the invitee has become a member of.
struct OKAdditionalDataSimple final : AdditionalData {
    OKAdditionalDataSimple() = default;
    OKAdditionalDataSimple(Uri groupUri, GroupStats groupStats);

    void DEREncodeBody(BufferedTransformation& target) const override;
    void BERDecodeBody(BufferedTransformation& source) override;

    Uri groupUri;
    GroupStats groupStats;
};

/// Each throws its own `HEC_Message...AdditionalDataUnknown` for a kind that we don't know.
InvAdditionalDataSimple decodeInvAdditionalData(BufferedTransformation& source);
ReqAdditionalDataSimple decodeReqAdditionalData(BufferedTransformation& source);
OKAdditionalDataSimple decodeOkAdditionalData(BufferedTransformation& source);

/// Throws `HEC_MessageInvitationAndRequestAddDataTypeDoesNotMatch` without invitation data.
OKAdditionalDataSimple makeOKData(const std::optional<InvAdditionalDataSimple>& invitationData);

} // namespace Halmora::ICA
