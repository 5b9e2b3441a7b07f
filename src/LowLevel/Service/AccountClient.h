#pragma once

#include "LowLevel/Service/KelvaraLowLevelProvider.h"

namespace Halmora::LowLevel::Impl {

/// What the clients of the registration host have in common.
class AccountClient : public KelvaraLowLevelProvider {
public:
    using KelvaraLowLevelProvider::KelvaraLowLevelProvider;

protected:
    /// Fetches a challenge, then GETs `path` with the address and the answer that the password gives. The
    /// reply is in `response`, whose connection carries both requests.
    HalmoraErrorCode getWithPassword(const std::string& path, const std::wstring& email,
                                     const std::wstring& password, const ErrorTable& errors,
                                     const std::shared_ptr<CurlJsonDataResponse>& response) const;

    HalmoraErrorCode translateError(HalmoraErrorCode code) const override;

private:
    /// One attempt of `getWithPassword`.
    Outcome answerChallenge(const std::string& path, const std::wstring& email, const std::wstring& password,
                            const std::shared_ptr<CurlJsonDataResponse>& response) const;
};

} // namespace Halmora::LowLevel::Impl
