#pragma once

#include "ICA/Certificate.h"
#include "Util/HalmoraErrorCodes.h"

#include <cstdint>
#include <memory>
#include <string>

// A member is added to a Caskel by an exchange of three messages, which one exchange id ties together:
//
//     inviter                        invitee
//        | ---------- Invite ---------> |    offers a group; authenticated by the invitation's password
//        | <--------- Request --------- |    accepts; brings the invitee's key and a secret for the inviter
//        | ------------ OK -----------> |    leaves once the member has been added
//
// Each message's HMAC key depends on the hash of the message before it.

namespace Halmora::ICA {

class ICARoamingProfile;

enum MessageType : byte {
    MT_Invite = 1,
    MT_Request = 2,
    MT_OK = 3
};

enum MessagePurpose : std::int32_t {
    /// Built here, to be signed and sent.
    MP_Send = 0,
    /// Read from an envelope.
    MP_Receive = 1
};

/// The key under which the profile files a queued or sent message: the exchange id and the type's byte.
SecByteBlock recordKey(const SecByteBlock& exchangeId, MessageType type);

/// What `Invite`, `Request` and `OK` share: the header, and the keys and checks of a message. It is owned by
/// its envelope, a `Message`, which calls most of this. One thread at a time; whoever passes a profile holds
/// that profile's write lock.
class UnsignedMessage : public ASN1Object, public Util::Clonable<std::unique_ptr<UnsignedMessage>> {
public:
    static constexpr byte currentVersion = 1;

    struct Authentication {
        SecByteBlock hmac;
        SecByteBlock signature;
    };

    /// Derives the HMAC key. A reply takes what it needs for that from the pending record of its exchange.
    virtual HalmoraErrorCode initAuthentication(const ICARoamingProfile& profile) = 0;
    /// Stores what the answer to this signed message will be checked against.
    virtual HalmoraErrorCode storePending(ICARoamingProfile& profile) = 0;
    /// Acts on a received message that has passed both verifications, and marks it handled. After a failure
    /// every pending record is still there.
    virtual HalmoraErrorCode processMessage(ICARoamingProfile& profile, const SecByteBlock& unsignedDer,
                                            const SecByteBlock& hmac, std::uint64_t serverMessageId) = 0;

    /// The checks that anyone can make: times, version, signature and the signer's chain. Of several
    /// findings the last is returned. Never throws.
    HalmoraErrorCode serverVerify(const SecByteBlock& unsignedDer, const SecByteBlock& signature) const;
    /// The checks that only the recipient can make: that the message is for him, and fits its exchange.
    virtual HalmoraErrorCode clientVerify(const ICARoamingProfile& profile) const;
    /// For a received message, after `initAuthentication`.
    HalmoraErrorCode checkHmac(const SecByteBlock& data, const SecByteBlock& hmac) const;
    /// For a message to be sent, after `initAuthentication`; throws a coded error otherwise. Sets the hash.
    Authentication authenticate(const SecByteBlock& unsignedDer, const ICARoamingProfile& profile);
    void computeMessageHash(const SecByteBlock& unsignedDer, const Authentication& authentication);

    /// The agreement certificate whose issuer signs this message.
    virtual const Certificate& getSenderCertificate() const = 0;
    /// Each throws a coded error while its value isn't known yet.
    const SecByteBlock& getMessageHash() const;
    const SecByteBlock& getPreviousMessageHash() const;
    const SecByteBlock& getHmacKey() const;
    SecByteBlock recordKey() const;

    void DEREncode(BufferedTransformation& target) const final;
    /// Throws `HEC_NotPermittedOperation`: the type isn't known before reading. Use `decodeUnsignedMessage`.
    void BERDecode(BufferedTransformation& source) final;
    virtual void DEREncodeBody(BufferedTransformation& target) const = 0;
    virtual void BERDecodeBody(BufferedTransformation& source) = 0;

    const MessageType type;
    byte version = currentVersion;
    /// Seconds since 1970.
    std::int64_t notBefore;
    std::int64_t notAfter;
    SecByteBlock salt;
    SecByteBlock exchangeId;
    std::wstring recipientEmail;

protected:
    /// An empty message, to be read.
    explicit UnsignedMessage(MessageType type);
    /// A message to be sent, valid from now on. An empty exchange id starts a new exchange.
    UnsignedMessage(MessageType type, const SecByteBlock& previousMessageHash, std::wstring recipientEmail,
                    const SecByteBlock& secret, const SecByteBlock& exchangeId);

    /// Never throws. After success the message is initialized.
    HalmoraErrorCode initHmacKey(const SecByteBlock& keySecret, unsigned iterations);
    /// Whether the sender's certificate is one for agreement, under the address of whoever signed it.
    HalmoraErrorCode checkSenderIsSigner() const;
    /// Remembers the peer who signed `sender` as a friend, unless he is one already. Returns
    /// `HEC_MessageClientInFriendListAndOtherCert` for a friend who signed with another user certificate, and
    /// `HEC_MessageAddFriendUnknownError` for a failure without a code of its own.
    static HalmoraErrorCode befriend(ICARoamingProfile& profile, const std::wstring& email,
                                     const Certificate& sender, const SecByteBlock& sendKey,
                                     const SecByteBlock& receiveKey);
    /// Whether the address is a friend's who signs with another user certificate than `signer`.
    static bool isFriendUnderAnother(const ICARoamingProfile& profile, const std::wstring& email,
                                     const Certificate& signer);
    static bool isSameAddress(std::wstring_view a, std::wstring_view b);

    const MessagePurpose purpose;
    // None of these is ever written.
    SecByteBlock secret;
    SecByteBlock previousMessageHash;

private:
    bool isInitialized() const { return !hmacKey.empty(); }

    SecByteBlock hmacKey;
    SecByteBlock messageHash;
};

/// Reads an `Invite`, a `Request` or an `OK`. Throws `HEC_MessageTypeUnknown` for any other type.
std::unique_ptr<UnsignedMessage> decodeUnsignedMessage(BufferedTransformation& source);

} // namespace Halmora::ICA
