#pragma once

#include "LowLevel/IRoamingProfileProvider.h"
#include "LowLevel/Service/AccountClient.h"

namespace Halmora::LowLevel::Impl {

/// The roaming profile on the service's registration host.
class KelvaraRoamingProfileProvider : public AccountClient, public IRoamingProfileProvider {
public:
    using AccountClient::AccountClient;

    HalmoraErrorCode getRoamingProfile(const std::wstring& email, const std::wstring& password,
                                       std::wstring& etag, SecByteBlock& profile) override;
    HalmoraErrorCode downloadRoamingProfile(const SecByteBlock& certificatePem,
                                            const SecByteBlock& privateKeyPem, std::wstring& etag,
                                            SecByteBlock& profile) override;
    HalmoraErrorCode uploadRoamingProfile(const SecByteBlock& certificatePem,
                                          const SecByteBlock& privateKeyPem, std::wstring& etag,
                                          const SecByteBlock& profile) override;
};

} // namespace Halmora::LowLevel::Impl
