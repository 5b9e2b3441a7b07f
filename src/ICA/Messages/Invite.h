#pragma once

#include "ICA/Messages/ICAAdditionalDatas.h"
#include "ICA/Messages/UnsignedMessage.h"

namespace Halmora::ICA {

/// Starts an exchange: offers the membership of a group. To send one:
///
///     Message message(std::make_unique<Invite>(password, certificate, key, email, offer));
///     if (const HalmoraErrorCode error = message.prepareToSend(profile))
///         return error;
///     profile.addMessageToBeSent(MessageToBeSent(MessageToBeSent::noReply, message));
class Invite final : public UnsignedMessage {
public:
    /// An empty invitation, to be read.
    Invite();
    /// The password may be empty. The key is the private half of the certificate's, and stays with the
    /// inviter to open the invitee's secret.
    Invite(const SecByteBlock& password, Certificate senderCertificate,
           std::shared_ptr<const IPrivAgreeKey> agreementKey, std::wstring recipientEmail,
           InvAdditionalDataSimple additionalData);

    std::unique_ptr<UnsignedMessage> clone() const override;

    HalmoraErrorCode initAuthentication(const ICARoamingProfile& profile) override;
    HalmoraErrorCode storePending(ICARoamingProfile& profile) override;
    HalmoraErrorCode clientVerify(const ICARoamingProfile& profile) const override;
    /// Keeps the invitation for the user to answer, unless he has it already. The HMAC can't be checked
    /// before he gives the password, to `PendingReceivedInvitation::accept`.
    HalmoraErrorCode processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                    const SecByteBlock& hmac, std::uint64_t serverMessageId) override;

    const Certificate& getSenderCertificate() const override { return senderCertificate; }
    bool isPasswordRequired() const { return passwordRequired; }

    void DEREncodeBody(BufferedTransformation& target) const override;
    void BERDecodeBody(BufferedTransformation& source) override;

    Certificate senderCertificate;
    std::optional<InvAdditionalDataSimple> additionalData;
    bool passwordRequired = false;
    /// Only the inviter has it. Never written.
    std::shared_ptr<const IPrivAgreeKey> agreementKey;
};

} // namespace Halmora::ICA
