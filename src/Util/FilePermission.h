#pragma once

#include <cstdint>
#include <string>

namespace Halmora::Util {

/// What a member may do in a Caskel. Each level includes those before it.
enum FilePermissionType : std::int32_t {
    /// No member holds it: it tells a store to take the user's access away.
    FPT_None = 0,
    FPT_Reader = 1,
    /// May write.
    FPT_Editor = 2,
    /// May add members.
    FPT_Manager = 3,
    /// The creator. Can't be granted.
    FPT_Owner = 4
};

struct FilePermissionPair {
    std::wstring email;
    FilePermissionType permission = FPT_None;

    bool operator==(const FilePermissionPair&) const = default;
};

} // namespace Halmora::Util

namespace Halmora {
using Util::FilePermissionPair;
using Util::FilePermissionType;
using enum Util::FilePermissionType;
} // namespace Halmora
