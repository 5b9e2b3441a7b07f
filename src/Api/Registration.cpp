#include "Api/Address.h"
#include "Api/GlobalUserObjects.h"
#include "Api/StatusTable.h"
#include "Facade/RoamingProfileTransactions.h"
#include "ICA/CertificateSet.h"
#include "ICA/Keys/SignKeyRSA.h"
#include "LowLevel/ILowLevelFileSystem.h"
#include "LowLevel/IRegistrationService.h"
#include "Util/Logging.h"
#include "Util/Serialization/SerializationHelper.h"

#include <cryptopp/osrng.h>

namespace Halmora::API {
namespace {

using Facade::RoamingProfileTransactions;
using ICA::KeyType;
using enum UserStatus;

std::unique_ptr<ICA::IPrivSignKey> generateSignKey(KeyType keyType)
{
    CryptoPP::AutoSeededRandomPool random;
    return std::make_unique<ICA::PrivSignKeyRSA>(random, ICA::modulusBitsOf(keyType));
}

struct Applicant {
    const std::wstring& email;
    const std::wstring& password;
    const std::wstring& firstName;
    const std::wstring& lastName;
};

/// An invitation code that the service doesn't know is no reason to turn the user away.
HalmoraErrorCode registerAccount(LowLevel::IRegistrationService& service, const Facade::ProfileOwner& profile,
                                 const Applicant& user, const std::wstring& invitationCode)
{
    const SecByteBlock publicKey = profile.readLock()->getPublicSignKeyPem();
    const SecByteBlock privateKey = profile.readLock()->getPrivateSignKeyPem();
    const SecByteBlock blob = profile.readLock()->encryptToBlob();
    const auto registerWith = [&](const std::wstring& code) {
        return service.registerUser(publicKey, privateKey, user.email, user.firstName, user.lastName,
                                    user.password, blob, code);
    };

    const HalmoraErrorCode result = registerWith(invitationCode);
    return result == HEC_LowLevelInvalidInvitationCode && !invitationCode.empty() ? registerWith(L"")
                                                                                  : result;
}

UserStatus obtainCertificate(const Session& session, const std::wstring& password)
{
    const std::wstring email = session.profileOwner().readLock()->getEmail();
    SecByteBlock certificate;
    const UserStatus status =
        statusFor(session.registrationService->requestCertificate(email, password, certificate),
                  {{HEC_NoError, Ok},
                   {HEC_LowLevelNetworkConnectionError, NetworkError},
                   {HEC_LowLevelUserPasswordInvalid, NotExisting},
                   {HEC_LowLevelUserNotValidated, NotVerified}});
    if (status != Ok)
        return status;

    const ICA::Certificate issuer = ICA::CertStore::instance().getDefault();
    session.profileOwner().writeLock()->setCertificate(certificate, &issuer);
    if (session.localProfile)
        session.createMessageService();

    session.rpTransactions->ensureAgreementCredentials();
    if (const HalmoraErrorCode code = session.rpTransactions->upload(); code != HEC_NoError)
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPUploadError).setChild(HALMORA_ERROR_FROM(code)));
    return Ok;
}

/// What the service's own cloud is signed in to with.
std::wstring certificateAndKeyOf(const Facade::RoamingProfile& profile)
{
    return StringHelper::toWide(asText(profile.getCertificatePemChain() + profile.getPrivateSignKeyPem()));
}

} // namespace

HalmoraErrorCode GlobalUserObjects::preGenerateUserSignKey(KeyType keyType)
{
    return frame({ExclusiveLock, NeedsCore}, HEC_UnknownError, [&](const Session&) {
        if (keyType != KeyType::RSA1024 && keyType != KeyType::RSA4096)
            return HEC_KeyTypeUnsupported;
        preGeneratedSignKey = generateSignKey(keyType);
        return HEC_NoError;
    });
}

UserStatus GlobalUserObjects::regRegisterUser(const std::wstring& profileDir, const std::wstring& email,
                                              const std::wstring& password, const std::wstring& firstName,
                                              const std::wstring& lastName,
                                              const std::wstring& invitationCode)
{
    return frame({ExclusiveLock, NeedsCore}, Error, [&](Session& session) {
        checkProfileDirectory(profileDir);
        const std::wstring address = acceptedAddress(email);
        auto directory = holdProfileDirectory(profileDir);
        logOut(session);
        session.userDirectory = std::move(directory);
        auto key = preGeneratedSignKey ? std::move(preGeneratedSignKey) : generateSignKey(KeyType::RSA4096);
        auto newUser = RoamingProfileTransactions::createFromRegistration(
            std::move(key), profileDir, password, address, firstName + L" " + lastName,
            session.roamingProfileProvider);

        const HalmoraErrorCode result =
            registerAccount(*session.registrationService, newUser->profileOwner,
                            {address, password, firstName, lastName}, invitationCode);
        if (result == HEC_LowLevelUserAlreadyExist)
            return logInWithPassword(session, profileDir, address, password);
        if (result != HEC_NoError)
            return statusFor(result, {{HEC_LowLevelNetworkConnectionError, NetworkError}});

        // Only now: a profile that the service doesn't have must never be saved over a real one. Nor must a
        // new one, over another user's.
        Util::SerializationHelper::setAside(profileDir + L"profile.roaming");
        installUser(session, std::move(newUser));
        session.rpTransactions->saveLocal();
        return regVerifyCheck(password, false);
    });
}

UserStatus GlobalUserObjects::regVerifyResend()
{
    return frame({SharedLock, NeedsUser}, Error, [](const Session& session) {
        const std::wstring email = session.profileOwner().readLock()->getEmail();
        return statusFor(session.registrationService->resendVerifyEmail(email),
                         {{HEC_NoError, NotVerified},
                          {HEC_LowLevelNetworkConnectionError, NetworkError},
                          {HEC_LowLevelUserAlreadyValidated, Verified}});
    });
}

UserStatus GlobalUserObjects::regVerifyCode(const std::wstring& code)
{
    return frame({SharedLock, NeedsCore}, Error, [&](const Session& session) {
        return statusFor(session.registrationService->validateEmail(code),
                         {{HEC_NoError, Verified},
                          {HEC_LowLevelNetworkConnectionError, NetworkError},
                          {HEC_LowLevelInvalidValidationCode, NotVerified}});
    });
}

UserStatus GlobalUserObjects::regVerifyCheck(const std::wstring& password, bool lock)
{
    return frame({lock ? ExclusiveLock : NoLock, NeedsUser}, Error, [&](const Session& session) {
        const bool hasCertificate = session.profileOwner().readLock()->hasCertificate();
        if (const UserStatus status = hasCertificate ? Ok : obtainCertificate(session, password);
            status != Ok)
            return status;

        // Looked for only now: the upload may have merged in a credential that another machine has made.
        if (const std::optional<UserStatus> status = signInWithStoredCredential(session))
            return *status;
        if (session.cloudType != productUriScheme)
            return NoCloudCredential;
        const std::wstring credential = certificateAndKeyOf(*session.profileOwner().readLock());
        return rpSetCloudCredentials(productUriScheme, CredentialType::CertificateAndKey, credential, false);
    });
}

UserStatus GlobalUserObjects::regDeleteUser(const std::wstring& email)
{
    return frame({ExclusiveLock, NeedsCore}, Error, [&](const Session& session) {
        return statusFor(session.registrationService->deleteUser(acceptedAddress(email)),
                         {{HEC_NoError, NotExisting},
                          {HEC_LowLevelUserNotExist, NotExisting},
                          {HEC_LowLevelNetworkConnectionError, NetworkError}});
    });
}

} // namespace Halmora::API
