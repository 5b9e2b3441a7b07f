#pragma once

#include "LowLevel/IVersionStatusProvider.h"
#include "LowLevel/Service/KelvaraLowLevelBase.h"

namespace Halmora::LowLevel::Impl {

/// The calls that need no account, and the base of the service's clients.
class KelvaraLowLevelProvider : public KelvaraLowLevelBase, public IVersionStatusProvider {
public:
    using KelvaraLowLevelBase::KelvaraLowLevelBase;

    HalmoraErrorCode fetchVersionStatus() override;
    HalmoraErrorCode sendError(const std::wstring& text) override;
};

} // namespace Halmora::LowLevel::Impl
