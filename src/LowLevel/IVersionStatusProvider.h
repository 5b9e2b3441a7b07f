#pragma once

#include "Util/HalmoraErrorCodes.h"

#include <string>

namespace Halmora::LowLevel {

/// The calls that need no account. Several threads may call it at once.
class IVersionStatusProvider {
public:
    virtual ~IVersionStatusProvider() = default;

    /// Asks what the service thinks of this version. The verdict goes to the `VersionSentinel`.
    virtual HalmoraErrorCode fetchVersionStatus() = 0;
    /// Posts an error report.
    virtual HalmoraErrorCode sendError(const std::wstring& text) = 0;
};

} // namespace Halmora::LowLevel
