#pragma once

#include <cstdint>

namespace Halmora::Util::ASN1 {

/// The registry of private tag numbers: each names one kind of record. Stored data relies on them.
enum class Tag : std::uint64_t {
    LiteralDataPacket = 21,
    CompressedDataPacket = 22,
    SymmetricallyEncryptedDataPacket = 23,
    IntegrityPacket = 24,
    Key = 26,
    KeyRing = 27,
    /// Looked for at the end of a group and of its agreement module; never written.
    ReservedExtensions = 29,
    SerializableMetadata = 30,
    DirectoryMemento = 31,
    List = 32,
    UserIdentityAccount = 33,
    Validity = 34,
    UserIdentityEntry = 38,
    MemberList = 39,
    AgreementModuleRSA = 42,
    GroupStats = 43,
    GroupInfoMemento = 48,
    GroupInfo = 49,
    RoamingProfile = 50,
    UserIdentityAccountList = 51,
    WriteTicket = 52,
    MergeableMap = 53,
    AuthData = 54,
    LocalProfile = 55,
    MountEntry = 56,
    InvAdditionalDataSimple = 57,
    ReqAdditionalDataSimple = 58,
    VersionSentinel = 59,
    UnsignedMessage = 60,
    Message = 61,
    VersionNumber = 62,
    MessageToBeSent = 63,
    SentMessage = 64,
    GroupInfoTask = 65,
    AddUserAccountList = 66,
    AddUserAccount = 67,
    GroupInfoRecord = 68,
    ChangeGroupPermission = 69,
    ArchivedMessage = 70
};

constexpr std::uint64_t numberOf(Tag tag)
{
    return static_cast<std::uint64_t>(tag);
}

} // namespace Halmora::Util::ASN1
