#pragma once

#include "HighLevel/Directory.h"
#include "HighLevel/ILocalLog.h"
#include "Sync/Engine/Hints.h"
#include "Sync/Engine/LockedSet.h"

namespace Halmora::Simple {

/// Finds where in the tree the hinted objects of one pull are. The pulling thread adds the hints before the
/// first job starts; the jobs only call `takeUri`.
class SimplePullInfo final : public Strategy::IUnknownUriProvider {
public:
    SimplePullInfo(std::shared_ptr<HighLevel::ILocalLog> localLog,
                   std::unique_ptr<HighLevel::DirectoryKeyLockBox> root);

    void addUris(const std::vector<LowLevel::ChangeHint>& hints);

    /// The hints that found their place, with their paths from the root. Lets go of the directories on the
    /// way.
    std::vector<Strategy::SyncHint> takeRootHints();
    /// The objects of the other hints.
    std::set<Uri> getUnknownUris() const { return unknownUris.copy(); }
    bool takeUri(const Uri& uri) override { return unknownUris.take(uri); }

private:
    void addUri(const LowLevel::ChangeHint& hint, const HighLevel::SerializableMemento* memento);
    /// Null unless the parent is a synced directory that lists the object.
    const HighLevel::DirectoryKeyLockBox* getParentForUri(const HighLevel::SerializableMemento& memento);
    const HighLevel::DirectoryKeyLockBox* findDirectory(const Uri& uri);

    const std::shared_ptr<HighLevel::ILocalLog> localLog;
    const Uri rootUri;
    /// Null for a directory that has no place.
    std::map<Uri, std::unique_ptr<HighLevel::DirectoryKeyLockBox>> directories;
    std::vector<Strategy::SyncHint> rootHints;
    LockedSet<Uri> unknownUris;
};

} // namespace Halmora::Simple
