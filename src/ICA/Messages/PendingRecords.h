#pragma once

#include "ICA/AgreementCredentials.h"
#include "ICA/Messages/ICAAdditionalDatas.h"
#include "ICA/Messages/UnsignedMessage.h"

// What each side remembers between two messages of an exchange. A record lives in the roaming profile, under
// its exchange id, for as long as the exchange waits at that step.
//
// All are plain values; copies share the constant private key. A constructor that takes a message throws
// `HEC_MessageHashHasNotInitialized` for one that was neither signed nor read.

namespace Halmora::ICA {

class Invite;
class Request;

/// The header of the message that awaits an answer.
struct PendingBase : ASN1Object {
    PendingBase() = default;
    PendingBase(const UnsignedMessage& message, const SecByteBlock& secret);

    /// Both allow for the difference between two users' clocks.
    bool isNotYetValid() const;
    bool hasExpired() const;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    byte version = UnsignedMessage::currentVersion;
    /// Seconds since 1970.
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
    /// What the answer's HMAC key starts with. An invitation's password is never kept.
    SecByteBlock secret;
    SecByteBlock salt;
    SecByteBlock messageHash;
    /// The agreement certificate of the message's sender.
    Certificate certificate;
    /// The address of the message's recipient.
    std::wstring email;
    SecByteBlock exchangeId;
};

/// The inviter's record of an `Invite`.
struct PendingInvitation : PendingBase {
    PendingInvitation() = default;
    explicit PendingInvitation(const Invite& invite);

    /// Throws a coded error without the key or the data.
    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    /// Opens the secret in the invitee's `Request`.
    std::shared_ptr<const IPrivAgreeKey> agreementKey;
    std::optional<InvAdditionalDataSimple> invitationData;
};

/// The invitee's record of an `Invite` that he hasn't answered. It has no agreement key.
struct PendingReceivedInvitation final : PendingInvitation {
    PendingReceivedInvitation() = default;
    PendingReceivedInvitation(const Invite& invite, const SecByteBlock& invitationDer,
                              const SecByteBlock& invitationHmac, std::uint64_t serverMessageId);

    /// Checks the password, then stores and queues the `Request`. Removing this record is left to the caller.
    /// A failure changes nothing; a wrong password is `HEC_MessageHMACError`, and the lack of credentials of
    /// the inviter's key type `HEC_MessageAgreementCredentialsCreationFailed`.
    HalmoraErrorCode accept(ICARoamingProfile& profile, const SecByteBlock& password) const;

    /// Throws `HEC_MessagePendingRecInvAddDataNull` without the data.
    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    bool passwordRequired = false;
    /// The bytes that `invitationHmac` covers.
    SecByteBlock invitationDer;
    SecByteBlock invitationHmac;
    /// The service's id of the message that brought the invitation.
    std::uint64_t serverMessageId = 0;
};

/// The invitee's record of his `Request`. Its `certificate` is his own, and its `email` the inviter's.
struct PendingRequest final : PendingBase {
    PendingRequest() = default;
    explicit PendingRequest(const Request& request);

    /// Throws a coded error without the key or the data.
    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    Certificate inviterCertificate;
    std::shared_ptr<const IPrivAgreeKey> agreementKey;
    SecByteBlock receiveKey;
    SecByteBlock sendKey;
    std::optional<InvAdditionalDataSimple> invitationData;
    /// Names the credentials that `certificate` and `agreementKey` were taken from.
    AgreementCredentialsId credentialsId;
};

} // namespace Halmora::ICA
