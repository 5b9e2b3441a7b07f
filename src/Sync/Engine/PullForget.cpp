#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

// What a pull does about objects that have left the cloud. A file that was edited here stays, and so do the
// directories above it; without their records they are new to the next push.
//
// Each of these runs under the tree mutex, and returns false when something that should go is still there.
// Its record then stays too, or the next push would bring it back for everyone.

namespace Halmora::Simple {

bool SimpleController::forgetMissingEntries(const DirectoryKeyLockBox& directory,
                                            std::vector<ChildEntry> missing)
{
    if (missing.empty())
        return true;

    std::set<Uri> leaving;
    for (const ChildEntry& child : missing)
        leaving.insert(child.uri);
    std::map<std::wstring, ChildEntry> staying;
    for (ChildEntry& child : directory.listChildren()) {
        if (!leaving.contains(child.uri))
            staying.emplace(child.name, std::move(child));
    }
    std::optional<LocalEntries> onDisk;
    if (const auto entries = fileSystem->getChildren(directory.getPath())) {
        onDisk.emplace();
        for (const Strategy::DirectoryEntry& entry : *entries)
            onDisk->emplace(entry.name, entry.status);
    }

    const Listing listing(directory, std::move(missing), groupUri);
    std::vector<Uri> forgotten;
    for (const ChildEntry& child : listing.children()) {
        if (canSync() && (isHeldByAnotherName(directory, child, staying, onDisk) ||
                          forgetEntry(directory, child, listing))) {
            forgotten.push_back(child.uri);
            handledHints.insert(child.uri);
        }
    }
    localLog->deleteRecords(forgotten);
    return forgotten.size() == listing.children().size();
}

/// On a volume that ignores letter case, the file of a name that leaves may be the one that the folder holds
/// for a name of another spelling, which stays. Which letters such a volume folds is its own affair, so the
/// file is known by its identity, and by the folder listing it under one of the two names alone: two names
/// that the folder lists are two entries, even where they are links to one file.
bool SimpleController::isHeldByAnotherName(const DirectoryKeyLockBox& directory, const ChildEntry& child,
                                           const std::map<std::wstring, ChildEntry>& staying,
                                           const std::optional<LocalEntries>& onDisk) const
{
    if (child.type != FileType::File || !onDisk)
        return false;
    const auto statusOf = [&](const std::wstring& name) -> std::optional<Strategy::EntryStatus> {
        if (const auto listed = onDisk->find(name); listed != onDisk->end())
            return listed->second;
        try {
            return fileSystem->getStatus(directory.getPath() + name);
        } catch (const HalmoraError&) {
            return std::nullopt;
        }
    };
    const std::optional<Strategy::EntryStatus> own = statusOf(child.name);
    if (!own || own->kind != Strategy::EntryKind::File)
        return false;

    const bool isListed = onDisk->contains(child.name);
    for (const auto& [name, twin] : staying) {
        if (twin.type != FileType::File || onDisk->contains(name) == isListed)
            continue;
        const std::optional<Strategy::EntryStatus> other = statusOf(name);
        if (other && other->identity() == own->identity() &&
            Listing(directory, {twin}, groupUri).isSynced(twin))
            return true;
    }
    return false;
}

bool SimpleController::forgetEntry(const DirectoryKeyLockBox& parent, const ChildEntry& child,
                                   const Listing& listing)
{
    if (!listing.isSynced(child))
        return true;
    if (child.type == FileType::File)
        return removeLocalFile(parent.getPath() + child.name, listing.storedStats(child));

    // The parent no longer has the child's keys, and forgetting needs none.
    std::optional<HighLevel::DirectoryMemento> children = localLog->loadDirectory(child.uri);
    HighLevel::SerializableMetadata entry;
    entry.name = child.name;
    entry.uri = child.uri;
    entry.type = child.type;
    return children && removeLocalDirectory(DirectoryKeyLockBox(listing.records().mementos.at(child.uri),
                                                                std::move(*children), entry, parent.getPath(),
                                                                localLog, cloudFileSystem));
}

bool SimpleController::removeLocalFile(const std::wstring& path, const HighLevel::FileStats* stored)
{
    try {
        LocalFile local(*fileSystem, path);
        if (local.localFileStatus(stored) != LocalStatus::Same)
            return isRootStillThere();
        return fileSystem->getStatus(path) == local.status() && isRootStillThere() &&
               fileSystem->remove(path);
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>& error) {
        HALMORA_LOG(Warning, HalmoraError(error).addParameter("RelPath", path));
        return false;
    }
}

bool SimpleController::removeLocalDirectory(const DirectoryKeyLockBox& directory)
{
    // A directory of this name that was never synced is the user's own.
    if (!directory.getMemento().hasVersion())
        return true;
    if (!forgetMissingEntries(directory, directory.listChildren()))
        return false;

    const std::wstring path = directory.getPath();
    if (fileSystem->getStatus(path).kind != Strategy::EntryKind::Directory)
        return isRootStillThere();
    const auto entries = fileSystem->getChildren(path);
    return entries && (!entries->empty() || (isRootStillThere() && fileSystem->remove(path)));
}

} // namespace Halmora::Simple
