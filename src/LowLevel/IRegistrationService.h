#pragma once

#include "LowLevel/IMessageService.h"

#include <memory>

namespace Halmora::LowLevel {

/// The accounts of the service. Several threads may call it at once, except that `createMessageService` must
/// run alone.
class IRegistrationService : Util::NotCopyable {
public:
    virtual ~IRegistrationService() = default;

    /// Makes an account and asks for a certificate of the signing key. The private key and the password stay
    /// on this machine. `registrationId` is empty unless the user got one with an invitation.
    virtual HalmoraErrorCode registerUser(const SecByteBlock& publicKeyPem, const SecByteBlock& privateKeyPem,
                                          const std::wstring& email, const std::wstring& firstName,
                                          const std::wstring& lastName, const std::wstring& password,
                                          const SecByteBlock& encryptedProfile,
                                          const std::wstring& registrationId) = 0;

    /// Fetches the certificate of a validated account. The caller has to verify it.
    virtual HalmoraErrorCode requestCertificate(const std::wstring& email, const std::wstring& password,
                                                SecByteBlock& certificatePem) = 0;

    virtual HalmoraErrorCode resendVerifyEmail(const std::wstring& email) = 0;
    /// Takes the code from the verification e-mail.
    virtual HalmoraErrorCode validateEmail(const std::wstring& validationCode) = 0;
    virtual HalmoraErrorCode deleteUser(const std::wstring& email) = 0;

    /// Replaces the service that `getMessageService` hands out.
    virtual void createMessageService(const SecByteBlock& certificatePem,
                                      const SecByteBlock& privateKeyPem) = 0;
    /// Before `createMessageService`, the service's client returns null and the simulation throws.
    virtual std::shared_ptr<IMessageService> getMessageService() = 0;
};

} // namespace Halmora::LowLevel
