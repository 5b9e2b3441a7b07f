#pragma once

#include "Facade/AdminDomainKeyRing.h"
#include "Facade/Friend.h"
#include "Facade/GroupInfoRecord.h"
#include "Facade/GroupInfoTask.h"
#include "ICA/Messages/PendingRecords.h"

namespace Halmora::Facade {

/// The part of the roaming profile that the user's machines change, and that is merged. A plain value.
struct ProfileCollections {
    template <class Value>
    using ByBytes = Util::MergeableMap<ASN1::Asn1SecByteBlock, Value>;
    template <class Value>
    using ByText = Util::MergeableMap<ASN1::Asn1String, Value>;

    void commitAll();
    bool isDirty() const;
    void markPendingMayBeOnService();

    /// Merges map by map, and saves what that alone would lose: a key that the other side gave the same id as
    /// one of its own, a queued removal of a member, and the local state of the Caskels.
    void mergeFrom(const ProfileCollections& remote);

    /// Of the live credentials of that type.
    std::optional<ICA::AgreementCredentialsId> newestCredentialsId(ICA::KeyType keyType) const;
    std::optional<ICA::AgreementCredentialsId> findCredentialsId(const ICA::Certificate& certificate) const;

    AdminDomainKeyRing adminDomainKeyRing;
    Util::MergeableMap<ICA::AgreementCredentialsId, ICA::AgreementCredentials> agreementCredentials;
    Util::MergeableMap<Uri, GroupInfoRecord> groupRecords;
    ByText<ASN1::Asn1SecByteBlock> additionalData;
    /// By e-mail address.
    ByText<Friend> friends;

    /// By exchange id.
    ByBytes<ICA::PendingInvitation> pendingSentInvitations;
    ByBytes<ICA::PendingReceivedInvitation> pendingReceivedInvitations;
    ByBytes<ICA::PendingRequest> pendingRequests;

    /// By the message's record key.
    ByBytes<ICA::MessageToBeSent> messagesToBeSent;
    ByBytes<ICA::SentMessage> sentMessages;

    /// By task key.
    ByBytes<Util::OwnedValue<GroupInfoTask>> groupInfoTasks;
};

} // namespace Halmora::Facade
