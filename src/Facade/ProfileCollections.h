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
        Answered = 2,
        /// A message that one of the user's machines delivered, by its record key.
        Sent = 3
    };

    /// Long after any message of the exchange has expired, and after any machine that lost an answer of the
    /// service has most likely been back. Each machine counts it by its own clock: see `MarkHolding`.
    static constexpr std::int64_t lifetime = 90 * 24 * 3600;

    ClosingMark(Reason reason = Removed, std::int64_t time = 0) : reason(reason), time(time) {}

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    Reason reason;
    /// Seconds since 1970, by the clock of the machine that made the mark. Nothing compares it with another
    /// machine's clock.
    std::int64_t time;
};

/// How long this machine has held each mark, by its own clock alone: the time between two of its looks, never
/// more than `maxStep` at once, nothing where the clock went back, and after a step back of less than
/// `maxStep` nothing until the clock is past where it was. So neither a clock that is far off nor
/// one that jumps makes a mark look old. It stays on this machine: the file holds it, and the service's copy
/// holds none. A plain value.
struct MarkHolding : ASN1Object {
    /// A clock that is set ahead, or a machine that was away, counts for no more than this.
    static constexpr std::int64_t maxStep = 7 * 24 * 3600;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    /// By the number of the map of marks followed by the key of the mark.
    std::map<SecByteBlock, std::uint32_t, BytesLess> heldSeconds;
    /// When this machine last looked, by its clock.
    std::optional<std::int64_t> lastLook;
};

/// The part of the roaming profile that the user's machines change, and that is merged. A plain value.
struct ProfileCollections {
    template <class Value>
    using ByBytes = Util::MergeableMap<ASN1::Asn1SecByteBlock, Value>;
    template <class Value>
    using ByText = Util::MergeableMap<ASN1::Asn1String, Value>;

    /// Marks every removal first, which the service's copy keeps once the tombstones are gone. Leaves nothing
    /// of `markHolding`, which the service's copy must not hold.
    void commitAll();
    bool isDirty() const;
    void markPendingMayBeOnService();
    /// Adds the time since the last look to what this machine has held of each mark, and erases the marks
    /// that it has held for `ClosingMark::lifetime`. Turns the messages that an earlier build kept whole
    /// among the sent ones into marks.
    void holdMarks(std::int64_t now);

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
    /// Keeps an existing mark.
    void markSent(const SecByteBlock& recordKey);
    bool isSent(const SecByteBlock& recordKey) const;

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
    /// What an earlier build kept of each message that it sent, until `holdMarks` turns it into a mark.
    ByBytes<ICA::SentMessage> sentMessages;

    /// By task key.
    ByBytes<Util::OwnedValue<GroupInfoTask>> groupInfoTasks;

    /// By the version of the record, of any map above.
    ByBytes<ClosingMark> removedVersions;
    /// By exchange id.
    ByBytes<ClosingMark> closedExchanges;
    /// By the message's record key.
    ByBytes<ClosingMark> sentMessageMarks;

    /// Of the three maps of marks. Not merged.
    MarkHolding markHolding;
};

} // namespace Halmora::Facade
