#pragma once

#include "LowLevel/IMessageService.h"
#include "LowLevel/Service/AccountClient.h"

namespace Halmora::LowLevel::Impl {

/// The message boxes on the service's registration host, for the user whose certificate it holds.
class KelvaraMessageService : public AccountClient, public IMessageService {
public:
    KelvaraMessageService(const SecByteBlock& certificatePem, const SecByteBlock& privateKeyPem,
                          std::shared_ptr<VersionSentinel> sentinel);

    HalmoraErrorCode sendMessage(const std::wstring& sender, const std::wstring& recipient,
                                 const SecByteBlock& data) override;
    HalmoraErrorCode sendInvite(const std::wstring& sender, const std::wstring& recipient,
                                const SecByteBlock& data) override;
    HalmoraErrorCode sendRequest(const std::wstring& sender, const std::wstring& recipient,
                                 const SecByteBlock& data) override;
    HalmoraErrorCode sendOk(const std::wstring& sender, const std::wstring& recipient,
                            const SecByteBlock& data) override;
    HalmoraErrorCode replyToInvite(std::uint64_t messageId, const std::wstring& sender,
                                   const std::wstring& recipient, const SecByteBlock& data) override;
    HalmoraErrorCode replyToRequest(std::uint64_t messageId, const std::wstring& sender,
                                    const std::wstring& recipient, const SecByteBlock& data) override;
    HalmoraErrorCode setRead(std::uint64_t messageId) override;
    HalmoraErrorCode getMessages(std::deque<ServiceMessage>& messages) override;
    HalmoraErrorCode getAllMessages(std::deque<ServiceMessage>& messages) override;

private:
    HalmoraErrorCode send(const std::string& path, const std::wstring& sender, const std::wstring& recipient,
                          const SecByteBlock& data) const;
    HalmoraErrorCode list(const std::string& path, std::deque<ServiceMessage>& messages) const;

    const ClientCert clientCert;
};

} // namespace Halmora::LowLevel::Impl
