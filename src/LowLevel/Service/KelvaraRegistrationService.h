#pragma once

#include "LowLevel/IRegistrationService.h"
#include "LowLevel/Service/AccountClient.h"

namespace Halmora::LowLevel::Impl {

/// The accounts on the service's registration host.
class KelvaraRegistrationService : public AccountClient, public IRegistrationService {
public:
    using AccountClient::AccountClient;

    /// A key that can't be read is `HEC_LowLevelUnknownError`, without a request.
    HalmoraErrorCode registerUser(const SecByteBlock& publicKeyPem, const SecByteBlock& privateKeyPem,
                                  const std::wstring& email, const std::wstring& firstName,
                                  const std::wstring& lastName, const std::wstring& password,
                                  const SecByteBlock& encryptedProfile,
                                  const std::wstring& registrationId) override;
    HalmoraErrorCode requestCertificate(const std::wstring& email, const std::wstring& password,
                                        SecByteBlock& certificatePem) override;
    HalmoraErrorCode resendVerifyEmail(const std::wstring& email) override;
    HalmoraErrorCode validateEmail(const std::wstring& validationCode) override;
    HalmoraErrorCode deleteUser(const std::wstring& email) override;

    void createMessageService(const SecByteBlock& certificatePem, const SecByteBlock& privateKeyPem) override;
    std::shared_ptr<IMessageService> getMessageService() override { return messageService; }

private:
    std::shared_ptr<IMessageService> messageService;
};

} // namespace Halmora::LowLevel::Impl
