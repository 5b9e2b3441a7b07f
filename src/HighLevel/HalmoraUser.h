#pragma once

#include <string>

namespace Halmora::HighLevel {

/// A member as the host program shows him.
struct HalmoraUser {
    std::wstring email;
    /// The common name of his certificate.
    std::wstring name;

    bool operator==(const HalmoraUser&) const = default;
    /// By address alone.
    bool operator<(const HalmoraUser& other) const { return email < other.email; }
};

} // namespace Halmora::HighLevel
