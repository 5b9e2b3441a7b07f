#pragma once

#include "Facade/AdminDomainKeyRing.h"
#include "Facade/Friend.h"
#include "Facade/GroupInfoRecord.h"
#include "Facade/GroupInfoTask.h"
#include "ICA/Messages/PendingRecords.h"

namespace Halmora::Facade {

/// What one of the user's machines has closed for good. The profile keeps it for a while, so that neither
/// another machine's copy nor a message read there again opens it once more. A plain value.
struct ClosingMark : ASN1Object {
    enum Reason : byte {
        /// A record that was removed, by its version.
        Removed = 0,
        /// An invitation that the user took back, by its exchange id.
        Withdrawn = 1,
        /// A received invitation that the user declined or accepted, by its exchange id.
        Answered = 2
    };

    /// Long after any message of the exchange has expired, and after any machine that lost an answer of the
    /// service has most likely been back.
    static constexpr std::int64_t lifetime = 90 * 24 * 3600;

    ClosingMark(Reason reason = Removed, std::int64_t time = 0) : reason(reason), time(time) {}

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    Reason reason;
    /// Seconds since 1970.
    std::int64_t time;
};

/// The part of the roaming profile that the user's machines change, and that is merged. A plain value.
struct ProfileCollections {
    template <class Value>
    using ByBytes = Util::MergeableMap<ASN1::Asn1SecByteBlock, Value>;
    template <class Value>
    using ByText = Util::MergeableMap<ASN1::Asn1String, Value>;

    /// Marks every removal first, which the service's copy keeps once the tombstones are gone.
    void commitAll();
    bool isDirty() const;
    void markPendingMayBeOnService();
    /// Erases the marks that have outlived `ClosingMark::lifetime`.
    void forgetOldMarks(std::int64_t now);

    /// Merges map by map, and saves what that alone would lose: a key that the other side gave the same id as
    /// one of its own, a queued removal of a member, and the local state of the Caskels. Then takes what
    /// another machine has closed: the records that it removed, the invitations that it withdrew or
    /// answered, and what belongs to a Caskel that is gone.
    void mergeFrom(const ProfileCollections& remote);

    /// Keeps an existing mark.
    void closeExchange(const SecByteBlock& exchangeId, ClosingMark::Reason reason);
    bool isClosed(const SecByteBlock& exchangeId, ClosingMark::Reason reason) const;
    /// Whether the task admits an invitee whose invitation was withdrawn.
    bool isWithdrawnAdmission(const GroupInfoTask& task) const;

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

    /// By the version of the record, of any map above.
    ByBytes<ClosingMark> removedVersions;
    /// By exchange id.
    ByBytes<ClosingMark> closedExchanges;
};

} // namespace Halmora::Facade
