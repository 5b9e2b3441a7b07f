#pragma once

#include <cstdint>

// What the signals of Notifications.h carry. The host program gets these as numbers.

namespace Halmora::HighLevel {

/// The kind of a cloud object. Directory listings store it.
enum class FileType : std::int32_t {
    File = 0,
    Directory = 1,
    GroupInfo = 3
};

} // namespace Halmora::HighLevel

namespace Halmora::Facade {

enum class SyncActionType : std::int32_t {
    Upload = 0,
    Download = 1,
    Delete = 2
};

enum class ChangedItemType : std::int32_t {
    /// The user's own data in the roaming profile. The text is empty.
    User = 1,
    /// A Caskel changed, or was mounted or unmounted. The text is its Uri.
    Caskel = 2
};

enum class CaskelLocalState : std::int32_t {
    Idle = 1,
    Mounting = 2,
    NotMounted = 3,
    Unmounting = 4,
    CheckingForChanges = 5,
    Downloading = 6,
    Uploading = 7,
    /// Mounted, but not allowed to sync.
    Stopped = 8
};

/// The service's verdict on this version of the client.
enum VersionStatus : std::int32_t {
    VS_Unknown = 0,
    VS_Accepted = 1,
    /// Still served, but a newer version exists.
    VS_Outdated = 2,
    VS_Unsupported = 3
};

} // namespace Halmora::Facade

namespace Halmora {
using Facade::CaskelLocalState;
using Facade::ChangedItemType;
using Facade::SyncActionType;
using Facade::VersionStatus;
using HighLevel::FileType;
using enum Facade::VersionStatus;
} // namespace Halmora
