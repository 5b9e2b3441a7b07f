#pragma once

#include "ICA/Messages/ICAAdditionalDatas.h"
#include "ICA/Messages/UnsignedMessage.h"

namespace Halmora::ICA {

class Request;

/// Closes an exchange: tells the invitee that he is a member now.
class OK final : public UnsignedMessage {
public:
    /// An empty confirmation, to be read.
    OK();
    /// Answers a received request. Throws a coded error for one that wasn't initialized.
    static std::unique_ptr<OK> create(const Request& request, OKAdditionalDataSimple additionalData);

    std::unique_ptr<UnsignedMessage> clone() const override;

    HalmoraErrorCode initAuthentication(const ICARoamingProfile& profile) override;
    /// Nothing answers an `OK`, so nothing is stored.
    HalmoraErrorCode storePending(ICARoamingProfile& profile) override;
    /// Also that it comes in time, and names the group of the invitation.
    HalmoraErrorCode clientVerify(const ICARoamingProfile& profile) const override;
    /// Adds the group to the user's, and closes the request.
    HalmoraErrorCode processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                    const SecByteBlock& hmac, std::uint64_t serverMessageId) override;

    /// Empty before `initAuthentication`: an `OK` carries no certificate.
    const Certificate& getSenderCertificate() const override { return inviterCertificate; }

    void DEREncodeBody(BufferedTransformation& target) const override;
    void BERDecodeBody(BufferedTransformation& source) override;

    std::optional<OKAdditionalDataSimple> additionalData;

private:
    OK(const Request& request, OKAdditionalDataSimple additionalData);

    HalmoraErrorCode initAsInviter(const ICARoamingProfile& profile);
    HalmoraErrorCode initAsInvitee(const ICARoamingProfile& profile);
    bool namesGroupOf(const std::optional<InvAdditionalDataSimple>& invitationData) const;

    Certificate inviterCertificate;
    /// The inviter's `sendKey`.
    SecByteBlock replyKey;
};

} // namespace Halmora::ICA
