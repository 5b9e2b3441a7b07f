// Who the user is, his keys, his friends and his named values.

#include "Facade/RoamingProfile.h"

#include <cryptopp/osrng.h>

namespace Halmora::Facade {

std::wstring RoamingProfile::getEmail() const
{
    // Once a certificate is set, its address outranks the stored one, which counts only until
    // then.
    return certificate ? certificate->getEmail() : email;
}

std::wstring RoamingProfile::getUserName() const
{
    return certificate ? certificate->getCommonName() : userName;
}

std::wstring RoamingProfile::getFirstName() const
{
    // Unlike the email and the user name, this has no stored fallback: without a certificate it
    // throws.
    return getCertificate().getGivenName();
}

std::wstring RoamingProfile::getLastName() const
{
    return getCertificate().getSurname();
}

const ICA::Certificate& RoamingProfile::getCertificate() const
{
    if (!certificate)
        throw HALMORA_ERROR(HEC_RPUserSignKeyNotSet);
    return *certificate;
}

SecByteBlock RoamingProfile::getCertificatePemChain() const
{
    return certificate ? certificate->toPem() : SecByteBlock();
}

void RoamingProfile::setCertificate(const SecByteBlock& pem, const ICA::Certificate* issuer)
{
    if (certificate)
        throw HALMORA_ERROR(HEC_RPClientCertDoubleInitError);
    // Parsed into a local object first: when `fromPem` throws, the profile still has no
    // certificate, and the call can be repeated.
    ICA::Certificate issued;
    issued.fromPem(pem, issuer);
    certificate = std::move(issued);
}

const ICA::IPrivSignKey& RoamingProfile::getSignKey() const
{
    if (!signKey)
        throw HALMORA_ERROR(HEC_RPUserSignKeyNotSet);
    return *signKey;
}

SecByteBlock RoamingProfile::signWithProfileKey(const SecByteBlock& bytes) const
{
    CryptoPP::AutoSeededRandomPool random;
    return getSignKey().sign(bytes, random);
}

ICA::AgreementCredentials RoamingProfile::getAgreementCredentials(ICA::KeyType keyType) const
{
    const auto newest = collections.newestCredentialsId(keyType);
    if (!newest)
        throw HALMORA_ERROR(HEC_KeyTypeUnavailable);
    return collections.agreementCredentials.get(*newest);
}

// Ids count up separately for each key type: where the newest id of a type is 3, the new one is 4,
// and the first of a type gets 1.
ICA::AgreementCredentialsId RoamingProfile::addAgreementCredentials(ICA::AgreementCredentials credentials)
{
    const ICA::KeyType keyType = credentials.certificate.getPublicAgreeKey().keyType();
    const auto newest = collections.newestCredentialsId(keyType);
    ICA::AgreementCredentialsId id(keyType, newest ? newest->id + 1 : 1);

    // The record must carry the id it is stored under, so this comes before the move.
    credentials.id = id;
    collections.agreementCredentials.replace(id, std::move(credentials));
    // Done after the `replace`, so that the type still counts as missing if storing throws.
    missingAgreementKeyTypes.erase(keyType);
    return id;
}

std::unique_ptr<AuthData> RoamingProfile::getAdminDomainAuthData(const Uri& cloud) const
{
    return collections.adminDomainKeyRing.getAuthData(cloud);
}

SecByteBlock RoamingProfile::getAdditionalData(const std::wstring& key) const
{
    // A missing key gives an empty block, just like a key stored with an empty value.
    if (!collections.additionalData.contains(key))
        return SecByteBlock();
    return collections.additionalData.get(key);
}

void RoamingProfile::setAdditionalData(const std::wstring& key, const SecByteBlock& value)
{
    // Throws for a key that can't be stored, which would make every later save fail.
    StringHelper::toUtf8(key);
    collections.additionalData.insert(key, value);
}

void RoamingProfile::deleteAdditionalData(const std::wstring& key)
{
    collections.additionalData.erase(key);
}

// The new profile is already in place when the closure is posted. The closure shares ownership of
// the earlier one, which therefore lives at least until the closure is destroyed. A null `profile`
// just clears the member.
void RoamingProfile::setLocalProfile(std::shared_ptr<LocalProfile> profile)
{
    // Destroying a local profile stops its controllers, whose listeners may want to read this profile.
    Util::NotificationHold::post([earlier = std::exchange(localProfile, std::move(profile))] {});
}

void RoamingProfile::addFriend(const std::wstring& friendEmail, const ICA::Certificate& friendCertificate,
                               const SecByteBlock& sendKey, const SecByteBlock& receiveKey)
{
    // The look-up ignores case and outer blanks, so " ANNA" counts as a stored "anna". A friend
    // that is there keeps the certificate and keys on record.
    if (getFriendCertificate(friendEmail))
        HALMORA_LOG(Notification, "Friend (", friendEmail, ") already exists when calling addFriend!");
    else
        collections.friends.replace(friendEmail, Friend(friendEmail, friendCertificate, sendKey, receiveKey));
}

// Scans the friends one by one, since they are keyed by the address as it was given, and both
// sides are normalised only for the comparison.
std::optional<ICA::Certificate> RoamingProfile::getFriendCertificate(const std::wstring& friendEmail) const
{
    const std::wstring address = StringHelper::toLowerTrimmed(friendEmail);
    for (const auto& [email, record] : collections.friends) {
        if (StringHelper::toLowerTrimmed(email) == address)
            return record.value.certificate;
    }
    return std::nullopt;
}

void RoamingProfile::removeFriend(const std::wstring& friendEmail)
{
    collections.friends.erase(friendEmail);
}

std::vector<std::wstring> RoamingProfile::getFriendEmails() const
{
    std::vector<std::wstring> emails;
    for (const auto& [friendEmail, record] : collections.friends)
        emails.push_back(friendEmail);
    return emails;
}

} // namespace Halmora::Facade
