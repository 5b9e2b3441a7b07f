#pragma once

#include "HighLevel/DirectoryMemento.h"
#include "HighLevel/IAgreementModule.h"
#include "HighLevel/UserIdentityEntry.h"
#include "ICA/GroupStats.h"

#include <map>
#include <vector>

namespace Halmora::HighLevel {

/// What makes a group more than a directory. It has two stored forms: the body, which travels under the group
/// key, and the local form of the local log. A reader that throws leaves a partly filled memento.
struct GroupInfoMemento {
    GroupInfoMemento() = default;
    /// From the local form.
    explicit GroupInfoMemento(const SecByteBlock& stored);

    /// A copy that shares nothing.
    GroupInfoMemento copy() const;
    /// The local form.
    SecByteBlock toBytes() const;

    /// With the group's listing, without the agreement module.
    void encodeBody(BufferedTransformation& target, const DirectoryMemento& directory) const;
    void decodeBody(BufferedTransformation& source, DirectoryMemento& directory);
    /// With the agreement module, without the listing.
    void encodeLocal(BufferedTransformation& target) const;
    void decodeLocal(BufferedTransformation& source);

    /// Throws `DEREncodeErr` when there is none: such a group can't be written.
    IAgreementModule& requireAgreementModule() const;

    /// Null until the group has been created or downloaded.
    std::unique_ptr<IAgreementModule> agreementModule;
    /// Its version is the group version, which the keys of the objects below have to reach.
    GroupStats stats;
    std::vector<Uri> containerUris;
    /// By their exact e-mail address; the local user is among them.
    std::map<std::wstring, UserIdentityEntry> memberEntries;
};

} // namespace Halmora::HighLevel
