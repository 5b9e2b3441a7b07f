#pragma once

#include "ICA/Messages/ICARoamingProfile.h"
#include "support/ICA/TestUsers.h"

#include <map>
#include <set>

namespace Halmora::Testing {

/// A roaming profile for a test user that only collects what it is given, in members that a test may read
/// and change. The user has his agreement credentials, and an account under his address on the clouds
/// "kelvara:///" and "memory:///".
class MemoryProfile final : public ICA::ICARoamingProfile {
public:
    template <class Record>
    using ByExchangeId = std::map<SecByteBlock, Record, BytesLess>;

    struct Friend {
        ICA::Certificate certificate;
        SecByteBlock sendKey;
        SecByteBlock receiveKey;
    };

    struct AddUserTask {
        Uri groupUri;
        ICA::MessageToBeSent okReply;
        ICA::Certificate memberCertificate;
        ICA::CloudAccounts memberClouds;
        FilePermissionType permission;
    };

    struct Group {
        ICA::AgreementCredentials credentials;
        GroupStats stats;
        /// As the loaded group would know them: none until it is set.
        std::map<std::wstring, FilePermissionType> members;
    };

    explicit MemoryProfile(const TestUser& user);

    /// Decodes, verifies and processes a message from the service.
    HalmoraErrorCode receive(const SecByteBlock& encodedMessage, std::uint64_t serverMessageId = 1);
    /// Accepts the one invitation that was received, and forgets it when that succeeds.
    HalmoraErrorCode acceptInvitation(std::string_view password = {});

    std::wstring getEmail() const override { return user.email; }
    SecByteBlock signWithProfileKey(const SecByteBlock& data) const override;
    ICA::AgreementCredentials getAgreementCredentials(ICA::KeyType keyType) const override;
    std::unique_ptr<AuthData> getAdminDomainAuthData(const Uri& cloud) const override;

    std::optional<ICA::PendingInvitation> getPendingSentInvitation(const SecByteBlock& id) const override;
    std::optional<ICA::PendingReceivedInvitation>
    getPendingReceivedInvitation(const SecByteBlock& id) const override;
    std::optional<ICA::PendingRequest> getPendingRequest(const SecByteBlock& id) const override;
    /// These keep what they read back from the record's stored form, as a profile does over a restart.
    bool addPendingSentInvitation(const ICA::PendingInvitation& invitation) override;
    bool addPendingReceivedInvitation(const ICA::PendingReceivedInvitation& invitation) override;
    bool addPendingRequest(const ICA::PendingRequest& request) override;
    void removePendingSentInvitation(const SecByteBlock& id) override { sentInvitations.erase(id); }
    void removePendingReceivedInvitation(const SecByteBlock& id) override { receivedInvitations.erase(id); }
    void removePendingRequest(const SecByteBlock& id) override { requests.erase(id); }

    void markMessageHandled(std::uint64_t serverMessageId) override { handledIds.insert(serverMessageId); }
    void addMessageToBeSent(const ICA::MessageToBeSent& message) override;
    bool addGroupInfoTask(const Uri& groupUri, const ICA::MessageToBeSent& okReply,
                          const ICA::Certificate& memberCertificate, const ICA::CloudAccounts& memberClouds,
                          FilePermissionType permission) override;
    void addFriend(const std::wstring& email, const ICA::Certificate& certificate,
                   const SecByteBlock& sendKey, const SecByteBlock& receiveKey) override;
    std::optional<ICA::Certificate> getFriendCertificate(const std::wstring& email) const override;

    HalmoraErrorCode addMyGroup(const ICA::AgreementCredentialsId& credentialsId,
                                const ICA::Certificate& certificate,
                                std::unique_ptr<ICA::IPrivAgreeKey> agreementKey,
                                const GroupStats& groupStats) override;
    GroupStats getGroupStats(const Uri& groupUri) const override;
    /// No group is ever loaded.
    std::shared_ptr<HighLevel::GroupInfo> getGroupInfo(const Uri&) const override { return nullptr; }
    bool mayHaveAdmitted(const Uri& groupUri, const std::wstring& email) const override;

    const TestUser& user;
    std::optional<ICA::AgreementCredentials> credentials;
    /// The user's name per cloud.
    std::map<Uri, std::wstring> accounts;
    bool refusesTasks = false;

    ByExchangeId<ICA::PendingInvitation> sentInvitations;
    ByExchangeId<ICA::PendingReceivedInvitation> receivedInvitations;
    ByExchangeId<ICA::PendingRequest> requests;
    std::set<std::uint64_t> handledIds;
    /// Both in the order of queuing.
    std::vector<ICA::MessageToBeSent> messagesToBeSent;
    std::vector<AddUserTask> tasks;
    std::map<std::wstring, Friend> friends;
    std::map<Uri, Group> groups;
};

} // namespace Halmora::Testing
