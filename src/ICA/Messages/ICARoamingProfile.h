#pragma once

#include "ICA/Messages/ArchivedMessage.h"
#include "ICA/Messages/PendingRecords.h"
#include "Util/AuthData.h"

namespace Halmora::HighLevel {
class GroupInfo;
}

namespace Halmora::ICA {

/// What the exchange of invitations needs of the user's roaming profile. Nothing here locks: the caller holds
/// the profile's lock, for writing unless the function is const.
class ICARoamingProfile {
public:
    virtual ~ICARoamingProfile() = default;

    virtual std::wstring getEmail() const = 0;
    virtual SecByteBlock signWithProfileKey(const SecByteBlock& data) const = 0;
    /// The newest of that type. Throws `HEC_KeyTypeUnavailable` when there are none.
    virtual AgreementCredentials getAgreementCredentials(KeyType keyType) const = 0;
    /// Null when the user has no account on the cloud with this root Uri.
    virtual std::unique_ptr<AuthData> getAdminDomainAuthData(const Uri& cloud) const = 0;

    /// A record that was removed is not found, even while the profile keeps a trace of it.
    virtual std::optional<PendingInvitation>
    getPendingSentInvitation(const SecByteBlock& exchangeId) const = 0;
    virtual std::optional<PendingReceivedInvitation>
    getPendingReceivedInvitation(const SecByteBlock& exchangeId) const = 0;
    virtual std::optional<PendingRequest> getPendingRequest(const SecByteBlock& exchangeId) const = 0;

    /// Each returns false, and stores nothing, when the record's exchange id is taken.
    virtual bool addPendingSentInvitation(const PendingInvitation& invitation) = 0;
    virtual bool addPendingReceivedInvitation(const PendingReceivedInvitation& invitation) = 0;
    virtual bool addPendingRequest(const PendingRequest& request) = 0;

    /// An unknown exchange id is no failure.
    virtual void removePendingSentInvitation(const SecByteBlock& exchangeId) = 0;
    virtual void removePendingReceivedInvitation(const SecByteBlock& exchangeId) = 0;
    virtual void removePendingRequest(const SecByteBlock& exchangeId) = 0;

    /// The service will be told that the message was read, and won't deliver it again.
    virtual void markMessageHandled(std::uint64_t serverMessageId) = 0;
    /// Does nothing when a message with the same record key is queued.
    virtual void addMessageToBeSent(const MessageToBeSent& message) = 0;
    /// Queues the task of adding a member to a group; `okReply` is sent once that is done. Returns whether
    /// the task is queued now: false when another task for this member and group is in its way.
    [[nodiscard]] virtual bool addGroupInfoTask(const Uri& groupUri, const MessageToBeSent& okReply,
                                                const Certificate& memberCertificate,
                                                const CloudAccounts& memberClouds,
                                                FilePermissionType permission) = 0;

    /// Remembers the other side of an exchange, with his user certificate. A known friend stays as he is.
    virtual void addFriend(const std::wstring& email, const Certificate& certificate,
                           const SecByteBlock& sendKey, const SecByteBlock& receiveKey) = 0;
    /// The user certificate remembered for a friend under any spelling of his address; none for a stranger.
    virtual std::optional<Certificate> getFriendCertificate(const std::wstring& email) const = 0;

    /// Adds the group that `groupStats` names, which the given credentials open, in place of any record of it
    /// that the user holds: a member who was removed isn't told, and keeps his.
    virtual HalmoraErrorCode addMyGroup(const AgreementCredentialsId& credentialsId,
                                        const Certificate& certificate,
                                        std::unique_ptr<IPrivAgreeKey> agreementKey,
                                        const GroupStats& groupStats) = 0;
    /// Throws `HEC_GroupInfoDoesntExist`.
    virtual GroupStats getGroupStats(const Uri& groupUri) const = 0;
    /// Null when the group is unknown or not loaded.
    virtual std::shared_ptr<HighLevel::GroupInfo> getGroupInfo(const Uri& groupUri) const = 0;
    /// Whether `email` can be who took the user into the group: false only where the user holds the group
    /// and knows its members, and they don't count him among the owners and managers, who add members.
    virtual bool mayHaveAdmitted(const Uri& groupUri, const std::wstring& email) const = 0;
};

} // namespace Halmora::ICA
