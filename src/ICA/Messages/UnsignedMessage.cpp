#include "ICA/Messages/UnsignedMessage.h"

#include "ICA/Messages/ICARoamingProfile.h"
#include "ICA/Messages/Invite.h"
#include "ICA/Messages/MessageKeys.h"
#include "ICA/Messages/MessageTimes.h"
#include "ICA/Messages/OK.h"
#include "ICA/Messages/Outcome.h"
#include "ICA/Messages/Request.h"

#include <cryptopp/sha.h>

#include <algorithm>

namespace Halmora::ICA {
namespace {

constexpr std::size_t saltSize = 64;
constexpr std::size_t exchangeIdSize = 32;
constexpr byte oldestVersion = 1;

std::unique_ptr<UnsignedMessage> emptyMessageOf(MessageType type)
{
    switch (type) {
    case MT_Invite: return std::make_unique<Invite>();
    case MT_Request: return std::make_unique<Request>();
    case MT_OK: return std::make_unique<OK>();
    }
    throw HALMORA_ERROR(HEC_MessageTypeUnknown);
}

// The largest numbers must stay far in the future, and not wrap around into a plausible past.
std::int64_t decodeSeconds(BufferedTransformation& source)
{
    constexpr std::uint64_t latest = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::min(ASN1::decodeAs<std::uint64_t>(source), latest));
}

} // namespace

SecByteBlock recordKey(const SecByteBlock& exchangeId, MessageType type)
{
    const byte suffix = type;
    return concatenate({exchangeId, SecByteBlock(&suffix, 1)});
}

UnsignedMessage::UnsignedMessage(MessageType type)
    : type(type), notBefore(ASN1::currentTime()), notAfter(notBefore), purpose(MP_Receive)
{}

UnsignedMessage::UnsignedMessage(MessageType type, const SecByteBlock& previousMessageHash,
                                 std::wstring recipientEmail, const SecByteBlock& secret,
                                 const SecByteBlock& exchangeId)
    : type(type),
      notBefore(ASN1::currentTime()),
      notAfter(notBefore + messageLifetime),
      salt(randomBytes(saltSize)),
      exchangeId(exchangeId.empty() ? randomBytes(exchangeIdSize) : exchangeId),
      recipientEmail(std::move(recipientEmail)),
      purpose(MP_Send),
      secret(secret),
      previousMessageHash(previousMessageHash)
{}

HalmoraErrorCode UnsignedMessage::initHmacKey(const SecByteBlock& keySecret, unsigned iterations)
{
    if (salt.empty())
        return HEC_MessageSaltHasNotInitialized;
    if (previousMessageHash.empty())
        return HEC_MessageHashHasNotInitialized;
    return outcomeOf(HEC_MessageUnknownInitHMACKeyError,
                     [&] { hmacKey = deriveHmacKey(keySecret, getPreviousMessageHash(), salt, iterations); });
}

UnsignedMessage::Authentication UnsignedMessage::authenticate(const SecByteBlock& unsignedDer,
                                                              const ICARoamingProfile& profile)
{
    if (purpose != MP_Send)
        throw HALMORA_ERROR(HEC_MessagePurpNotSendIt);
    if (!isInitialized())
        throw HALMORA_ERROR(HEC_MessageHasNotBeenInitialized);

    Authentication authentication{computeHmac(hmacKey, unsignedDer), profile.signWithProfileKey(unsignedDer)};
    computeMessageHash(unsignedDer, authentication);
    return authentication;
}

void UnsignedMessage::computeMessageHash(const SecByteBlock& unsignedDer,
                                         const Authentication& authentication)
{
    const SecByteBlock whole = concatenate({unsignedDer, authentication.hmac, authentication.signature});
    messageHash.New(CryptoPP::SHA512::DIGESTSIZE);
    CryptoPP::SHA512().CalculateDigest(messageHash, whole, whole.size());
}

HalmoraErrorCode UnsignedMessage::checkHmac(const SecByteBlock& data, const SecByteBlock& hmac) const
{
    if (purpose != MP_Receive)
        return HEC_MessagePurpNotReceiveIt;
    if (!isInitialized())
        return HEC_MessageHasNotBeenInitialized;
    return isHmacOf(hmac, hmacKey, data) ? HEC_NoError : HEC_MessageHMACError;
}

HalmoraErrorCode UnsignedMessage::serverVerify(const SecByteBlock& unsignedDer,
                                               const SecByteBlock& signature) const
{
    HalmoraErrorCode finding = HEC_NoError;
    const std::int64_t now = ASN1::currentTime();
    if (isTooEarly(now, notBefore))
        finding = HEC_MessageServerNotValidBefore;
    if (isTooLate(now, notAfter))
        finding = HEC_MessageServerNotValidAfter;
    if (version < oldestVersion)
        finding = HEC_MessageServerOldVersion;

    const HalmoraErrorCode failure = outcomeOf(HEC_CertificateUnknownError, [&] {
        Certificate signer = getSenderCertificate().getIssuerOrSelf();
        const IPubSignKey& key = signer.getPublicSignKey();
        if (!key.verify(signature, unsignedDer, key.algorithmOid()))
            finding = HEC_MessageSignatureError;
        if (const HalmoraErrorCode chainError = signer.verifyChain())
            finding = chainError;
    });
    return failure != HEC_NoError ? failure : finding;
}

HalmoraErrorCode UnsignedMessage::clientVerify(const ICARoamingProfile& profile) const
{
    return isSameAddress(profile.getEmail(), recipientEmail) ? HEC_NoError : HEC_MessageClientInvitedIsNotMe;
}

// The recipient is shown, and answers to, the address in the sender's certificate, while the signature proves
// only who issued that certificate.
HalmoraErrorCode UnsignedMessage::checkSenderIsSigner() const
{
    return outcomeOf(HEC_CertificateUnknownError, [&] {
        const Certificate& sender = getSenderCertificate();
        if (sender.getPurpose() != CertificatePurpose::KeyAgreement)
            throw HALMORA_ERROR(HEC_CertificateIsNotForAgree);
        if (!isSameAddress(sender.getEmail(), sender.getIssuerOrSelf().getEmail()))
            throw HALMORA_ERROR(HEC_MessageClientRecursiveIssuerEmailCheck);
    });
}

// Whoever certifies addresses, the service among them, can make a certificate under a friend's address. The
// one that the first exchange with him brought is the one that he answers under.
HalmoraErrorCode UnsignedMessage::befriend(ICARoamingProfile& profile, const std::wstring& email,
                                           const Certificate& sender, const SecByteBlock& sendKey,
                                           const SecByteBlock& receiveKey)
{
    bool isKnownUnderAnother = false;
    const HalmoraErrorCode result = outcomeOf(HEC_MessageAddFriendUnknownError, [&] {
        const Certificate signer = sender.getIssuerOrSelf();
        if (const std::optional<Certificate> known = profile.getFriendCertificate(email))
            isKnownUnderAnother = !known->equals(signer);
        else
            profile.addFriend(email, signer, sendKey, receiveKey);
    });
    return isKnownUnderAnother ? HEC_MessageClientInFriendListAndOtherCert : result;
}

bool UnsignedMessage::isFriendUnderAnother(const ICARoamingProfile& profile, const std::wstring& email,
                                           const Certificate& signer)
{
    const std::optional<Certificate> known = profile.getFriendCertificate(email);
    return known && !known->equals(signer);
}

bool UnsignedMessage::isSameAddress(std::wstring_view a, std::wstring_view b)
{
    return StringHelper::toLowerTrimmed(a) == StringHelper::toLowerTrimmed(b);
}

const SecByteBlock& UnsignedMessage::getMessageHash() const
{
    if (messageHash.empty())
        throw HALMORA_ERROR(HEC_MessageHashHasNotInitialized);
    return messageHash;
}

const SecByteBlock& UnsignedMessage::getPreviousMessageHash() const
{
    if (previousMessageHash.empty())
        throw HALMORA_ERROR(HEC_MessagePrevMessageHashHasNotInitialized);
    return previousMessageHash;
}

const SecByteBlock& UnsignedMessage::getHmacKey() const
{
    if (hmacKey.empty())
        throw HALMORA_ERROR(HEC_MessageHMACKeyNotInitialized);
    return hmacKey;
}

SecByteBlock UnsignedMessage::recordKey() const
{
    return ICA::recordKey(exchangeId, type);
}

void UnsignedMessage::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::UnsignedMessage, ASN1::EnumeratedField{type}, version,
                       static_cast<std::uint64_t>(notBefore), static_cast<std::uint64_t>(notAfter), salt,
                       exchangeId, recipientEmail,
                       [this](BufferedTransformation& record) { DEREncodeBody(record); });
}

void UnsignedMessage::BERDecode(BufferedTransformation&)
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

std::unique_ptr<UnsignedMessage> decodeUnsignedMessage(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::UnsignedMessage);
    record.requireDefiniteLength();
    MessageType type{};
    ASN1::decode(record, ASN1::EnumeratedField{type});

    std::unique_ptr<UnsignedMessage> message = emptyMessageOf(type);
    ASN1::decode(record, message->version);
    message->notBefore = decodeSeconds(record);
    message->notAfter = decodeSeconds(record);
    ASN1::decode(record, message->salt, message->exchangeId, message->recipientEmail);
    message->BERDecodeBody(record);
    record.MessageEnd();
    return message;
}

} // namespace Halmora::ICA
