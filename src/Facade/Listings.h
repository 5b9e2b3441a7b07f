#pragma once

#include "Util/FilePermission.h"
#include "Util/Uri.h"

#include <cstdint>
#include <string>

// What the roaming profile tells the host program about Caskels and invitations. The numbers cross the C
// interface.

namespace Halmora::Facade {

enum class GroupApiStatus : std::int32_t {
    Unknown = 0,
    Creating = 3,
    New = 4,
    NewDownloading = 5,
    Downloaded = 6,
    DownloadedDownloading = 7,
    AccessLost = 8,
    Leaving = 11,
    Deleting = 12,
    Left = 15,
    Deleted = 16,
    Broken = 17
};

/// A member of a Caskel or, when `pending`, someone who is invited to it. An invitee has no name yet.
struct GroupMember {
    std::wstring email;
    std::wstring name;
    FilePermissionType permission = FPT_None;
    bool pending = false;

    bool operator==(const GroupMember&) const = default;
};

enum class ShareRequestStatus : std::int32_t {
    /// Waits for the user to accept or decline. In all other states he has accepted.
    Received = 1,
    NotUploaded = 2,
    AnswerQueued = 3,
    AnswerSent = 5,
    /// The answer is neither queued nor sent.
    AnswerMissing = 7,
    Expired = 11
};

/// An invitation to a Caskel that the user hasn't joined yet.
struct ShareRequest {
    std::wstring groupName;
    Uri groupUri;
    /// When the invitation was made.
    std::uint32_t memberCount = 0;
    /// Passed on from the invitation; it means nothing.
    std::uint32_t inviteNumber = 0;
    /// The scheme of `groupUri`, which a faulty invitation may leave empty.
    std::wstring cloudType;
    std::wstring senderName;
    std::wstring senderEmail;
    /// With its issuers, as PEM.
    SecByteBlock senderCertificate;
    FilePermissionType permission = FPT_None;
    bool passwordRequired = false;
    /// The exchange id, by which it is accepted, declined or cancelled.
    SecByteBlock requestId;
    ShareRequestStatus status = ShareRequestStatus::Received;
};

} // namespace Halmora::Facade
