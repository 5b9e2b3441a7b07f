#pragma once

#include "ICA/AgreementCredentials.h"
#include "ICA/GroupStats.h"

#include <functional>
#include <memory>

namespace Halmora::HighLevel {
class GroupInfo;
}

namespace Halmora::Facade {

/// How a Caskel stands on this machine.
enum GroupInfoRecordStatus {
    /// Its group hasn't been downloaded yet.
    GRS_New = 0,
    GRS_Downloaded = 1,
    /// The user was removed, or the Caskel was deleted.
    GRS_AccessLost = 2,
    GRS_Leaving = 3,
    GRS_Deleting = 4,
    /// What `getStatus` makes of the first two while the group downloads.
    GRS_NewDownloading = 5,
    GRS_DownloadedDownloading = 6,
    /// Its stored data is corrupt, or the key that opens it is missing.
    GRS_Broken = 8
};

/// One of the user's Caskels, as the roaming profile lists it. Two fields are stored. The rest is this
/// machine's local state: the status, the loaded group, and who listens to changes of either.
///
/// Copies share the local state, so that no event is lost while a merge replaces a record. The profile's lock
/// guards the record; the group's events reach it on any thread and without that lock.
class GroupInfoRecord : public ASN1Object {
public:
    GroupInfoRecord(GroupStats groupStats = {},
                    const ICA::AgreementCredentialsId& agreementCredentialsId = {});

    /// Null until one is attached.
    std::shared_ptr<HighLevel::GroupInfo> getGroupInfo() const;
    /// From now on each event of the group is announced, and one that reports a refusal sets
    /// `GRS_AccessLost`.
    void attachGroupInfo(const std::shared_ptr<HighLevel::GroupInfo>& groupInfo);

    GroupInfoRecordStatus getStatus() const;
    /// The status whatever the group is doing.
    GroupInfoRecordStatus getRestingStatus() const;
    /// Announces the change, if it is one. A broken record stays broken.
    void setStatus(GroupInfoRecordStatus status);

    /// Makes the slot the one listener of the record's changes. It gets the Caskel's Uri.
    void connectChangedSignal(std::function<void(const Uri&)> slot);

    /// Goes on where another record of the same Caskel stands.
    void takeLocalStateOf(const GroupInfoRecord& other) { local = other.local; }
    /// `GRS_New`, no group and no listener.
    void resetLocalState();

    void DEREncode(BufferedTransformation& target) const override;
    /// Also resets the local state.
    void BERDecode(BufferedTransformation& source) override;

    GroupStats groupStats;
    /// Names the user's key that opens the Caskel.
    ICA::AgreementCredentialsId agreementCredentialsId;

private:
    struct LocalState;

    void connectGroupInfoHandler(const HighLevel::GroupInfo& groupInfo);

    std::shared_ptr<LocalState> local;
};

} // namespace Halmora::Facade
