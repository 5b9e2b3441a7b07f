#pragma once

#include "Util/Uri.h"

#include <string>

namespace Halmora::LowLevel {

/// A cloud object that has changed, and the ETag that it has now; `unknownMarker` when that isn't known.
struct ChangeHint {
    Uri uri;
    std::wstring etag;

    bool operator==(const ChangeHint&) const = default;
    /// By Uri alone, so that a set holds one hint per object.
    bool operator<(const ChangeHint& other) const { return uri < other.uri; }
};

} // namespace Halmora::LowLevel
