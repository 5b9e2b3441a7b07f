#pragma once

#include "Util/Uri.h"

#include <cstdint>
#include <string>

namespace Halmora::Facade {

/// The short description of a Caskel, as it stands in the group itself, in the roaming profile and in
/// invitations. A plain value.
struct GroupStats : ASN1Object {
    /// A new group starts with this version.
    static constexpr std::uint32_t firstVersion = 1;

    /// 1, 2, 3 and so on for as long as the process runs. Any thread may ask.
    static std::int32_t nextLocalId();

    void DEREncode(BufferedTransformation& target) const override;
    /// Gives the record a new local id. Skips whatever a later version may have appended, but refuses a
    /// critical extension.
    void BERDecode(BufferedTransformation& source) override;

    /// Names the record, and its copies, to the host program; 0 for none. Never stored.
    std::int32_t localId = 0;
    std::wstring groupName;
    Uri groupUri;
    /// Rises whenever a member is added or removed.
    std::uint32_t version = firstVersion;
};

} // namespace Halmora::Facade

namespace Halmora {
using Facade::GroupStats;
} // namespace Halmora
