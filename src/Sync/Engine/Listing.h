#pragma once

#include "HighLevel/Directory.h"

#include <string_view>

namespace Halmora::Simple {

/// The names that are never synced: the hidden folder in any case, and what other programs leave lying about.
bool isIgnoredName(std::wstring_view name);

/// Whether the directory lists the object under a name, and as a type, that can be synced.
bool listsSyncableChild(const HighLevel::DirectoryKeyLockBox& directory, const Uri& child);

/// The children of a directory that this machine syncs, with what the local log knew of them when this was
/// made.
///
/// A listing is written by other people. An entry that could lead out of the folder or the Caskel, or to an
/// object that has its place elsewhere in the tree, is logged and skipped; it stays in the directory.
class Listing {
public:
    Listing(const HighLevel::DirectoryKeyLockBox& directory, const Uri& group);
    /// Of some of the children that the directory has, or had before its last download.
    Listing(const HighLevel::DirectoryKeyLockBox& directory, std::vector<HighLevel::ChildEntry> children,
            const Uri& group);

    /// In the order of their names.
    const std::vector<HighLevel::ChildEntry>& children() const { return entries; }
    const HighLevel::ChildRecords& records() const { return childRecords; }
    bool hasSkippedChildren() const { return skipped; }
    /// The skipped children whose names no folder can hold.
    const std::vector<HighLevel::ChildEntry>& refusedNames() const { return refused; }

    bool hasMemento(const Uri& child) const { return childRecords.mementos.contains(child); }
    /// This machine has had a version of the child in its folder.
    bool isSynced(const HighLevel::ChildEntry& child) const;
    /// This machine has had a version of the child, which may have left the folder since: on a volume that
    /// ignores case, another name's version may have replaced it.
    bool hasHadVersion(const Uri& child) const;
    /// The child is gone from the cloud, and waits to be taken out of the directory.
    bool isDeleted(const Uri& child) const;
    /// Null unless the child is a synced file.
    const HighLevel::FileStats* storedStats(const HighLevel::ChildEntry& child) const;

private:
    const HighLevel::SerializableMemento* mementoOf(const Uri& child) const;
    bool belongsHere(const Uri& child, const Uri& directory, const Uri& group) const;

    HighLevel::ChildRecords childRecords;
    std::vector<HighLevel::ChildEntry> entries;
    std::vector<HighLevel::ChildEntry> refused;
    bool skipped = false;
};

/// Whether two objects are in one container.
bool shareContainer(const Uri& a, const Uri& b);

} // namespace Halmora::Simple
