#pragma once

#include "ICA/AgreementCredentials.h"
#include "ICA/Messages/ICAAdditionalDatas.h"
#include "ICA/Messages/UnsignedMessage.h"

namespace Halmora::ICA {

struct PendingInvitation;
struct PendingReceivedInvitation;

/// Accepts an invitation. It carries a fresh secret for the inviter, from which both sides derive two keys:
/// one authenticates this message, the other the `OK`.
class Request final : public UnsignedMessage {
public:
    /// What `processMessage` returns when the profile refuses the task of adding the member. The message is
    /// sound and its invitation is kept: leave it unread, so that a later run tries again.
    static constexpr HalmoraErrorCode taskRefused = HEC_RPGroupInfoTaskExecutionFailed;

    /// An empty request, to be read.
    Request();
    /// Throws when no secret can be encrypted for the inviter's key.
    Request(const PendingReceivedInvitation& invitation, ReqAdditionalDataSimple additionalData,
            const AgreementCredentials& credentials);

    std::unique_ptr<UnsignedMessage> clone() const override;

    HalmoraErrorCode initAuthentication(const ICARoamingProfile& profile) override;
    HalmoraErrorCode storePending(ICARoamingProfile& profile) override;
    /// Also that it comes from the invitee, in time, and asks for no other account than his.
    HalmoraErrorCode clientVerify(const ICARoamingProfile& profile) const override;
    /// Queues the task that adds the member, with the signed `OK` inside, and closes the invitation.
    HalmoraErrorCode processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                    const SecByteBlock& hmac, std::uint64_t serverMessageId) override;

    const Certificate& getSenderCertificate() const override { return requesterCertificate; }

    void DEREncodeBody(BufferedTransformation& target) const override;
    void BERDecodeBody(BufferedTransformation& source) override;

    Certificate requesterCertificate;
    /// The agreed secret, encrypted for the inviter.
    std::shared_ptr<const IPubAgreeInfo> agreeInfo;
    std::optional<ReqAdditionalDataSimple> additionalData;

    // Known after `initAuthentication`, and never written. One side's `sendKey` is the other's `receiveKey`.
    SecByteBlock receiveKey;
    SecByteBlock sendKey;

    // What the invitee keeps in his pending record. Never written.
    std::optional<InvAdditionalDataSimple> invitationData;
    Certificate inviterCertificate;
    std::shared_ptr<const IPrivAgreeKey> agreementKey;
    AgreementCredentialsId credentialsId;

private:
    HalmoraErrorCode openAgreedSecret(const ICARoamingProfile& profile);
    HalmoraErrorCode deriveKeys();
    HalmoraErrorCode checkAccounts(const PendingInvitation& invitation) const;
    HalmoraErrorCode queueNewMember(ICARoamingProfile& profile, const PendingInvitation& invitation,
                                    std::uint64_t serverMessageId) const;

    SecByteBlock invitationSalt;
    SecByteBlock agreedSecret;
};

} // namespace Halmora::ICA
