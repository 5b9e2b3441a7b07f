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
            staying.emplace(StringHelper::toLower(child.name), std::move(child));
    }

    const Listing listing(directory, std::move(missing), groupUri);
    std::vector<Uri> forgotten;
    for (const ChildEntry& child : listing.children()) {
        if (canSync() &&
            (isHeldByAnotherName(directory, child, staying) || forgetEntry(directory, child, listing))) {
            forgotten.push_back(child.uri);
            handledHints.insert(child.uri);
        }
    }
    localLog->deleteRecords(forgotten);
    return forgotten.size() == listing.children().size();
}

/// On a volume that ignores letter case, the file of a name that leaves may be the one that the folder holds
/// for a name of another spelling, which stays.
bool SimpleController::isHeldByAnotherName(const DirectoryKeyLockBox& directory, const ChildEntry& child,
                                           const std::map<std::wstring, ChildEntry>& staying) const
{
    const auto twin = staying.find(StringHelper::toLower(child.name));
    if (child.type != FileType::File || twin == staying.end() || twin->second.type != FileType::File ||
        !Listing(directory, {twin->second}, groupUri).isSynced(twin->second))
        return false;
    try {
        const Strategy::EntryStatus own = fileSystem->getStatus(directory.getPath() + child.name);
        const Strategy::EntryStatus other = fileSystem->getStatus(directory.getPath() + twin->second.name);
        return own.kind == Strategy::EntryKind::File && own.device == other.device &&
               own.inode == other.inode;
    } catch (const HalmoraError&) {
        return false;
    }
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
