#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

// What a pull does about objects that have left the cloud. A file that was edited here stays, and so do the
// directories above it; without their records they are new to the next push.
//
// Each of these runs under the tree mutex, and returns false when something that should go is still there.
// Its record then stays too, or the next push would bring it back for everyone.

namespace Halmora::Simple {

namespace {

Strategy::EntryKind kindOf(FileType type)
{
    return type == FileType::File ? Strategy::EntryKind::File : Strategy::EntryKind::Directory;
}

} // namespace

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
    const std::optional<LocalEntries> onDisk = localEntriesOf(directory.getPath());

    const Listing listing(directory, std::move(missing), groupUri);
    std::vector<Uri> forgotten;
    for (const ChildEntry& child : listing.children()) {
        if (!canSync())
            continue;
        const bool isHeld = isHeldByAnotherName(directory, child, staying, onDisk);
        if (isHeld)
            forgetBelow(child.uri);
        if (isHeld || forgetEntry(directory, child, listing)) {
            forgotten.push_back(child.uri);
            handledHints.insert(child.uri);
        }
    }
    localLog->deleteRecords(forgotten);
    return forgotten.size() == listing.children().size();
}

std::optional<SimpleController::LocalEntries> SimpleController::localEntriesOf(const std::wstring& path) const
{
    const auto entries = fileSystem->getChildren(path);
    if (!entries)
        return std::nullopt;
    LocalEntries byName;
    for (const Strategy::DirectoryEntry& entry : *entries)
        byName.emplace(entry.name, entry.status);
    return byName;
}

/// An object that the store reports deleted may still be listed, under one of two names that the volume holds
/// in one entry, when the listing that leaves it out hasn't reached the store.
bool SimpleController::isHeldByAnotherName(const Serializable& object, FileType type) const
{
    const Uri parentUri = object.getMemento().parentUri;
    std::optional<HighLevel::SerializableMemento> memento = localLog->loadSerializable(parentUri);
    std::optional<HighLevel::DirectoryMemento> children = localLog->loadDirectory(parentUri);
    if (!memento || !children || !children->byUri.contains(object.getUri()))
        return false;

    std::wstring path = object.getPath();
    if (path.ends_with(L'/'))
        path.pop_back();
    const std::wstring parentPath = path.substr(0, path.rfind(L'/') + 1);
    const std::wstring withoutSlash = parentPath.substr(0, parentPath.empty() ? 0 : parentPath.size() - 1);
    HighLevel::SerializableMetadata entry;
    entry.name = withoutSlash.substr(withoutSlash.rfind(L'/') + 1);
    entry.uri = parentUri;
    entry.type = FileType::Directory;
    const DirectoryKeyLockBox parent(std::move(*memento), std::move(*children), entry,
                                     withoutSlash.substr(0, withoutSlash.rfind(L'/') + 1), localLog,
                                     cloudFileSystem);

    const ChildEntry child{object.getUri(), parent.getChildMetadata(object.getUri()).name, type};
    std::map<std::wstring, ChildEntry> staying;
    for (ChildEntry& sibling : parent.listChildren()) {
        if (sibling.uri != child.uri)
            staying.emplace(sibling.name, std::move(sibling));
    }
    return isHeldByAnotherName(parent, child, staying, localEntriesOf(parent.getPath()));
}

/// On a volume that ignores letter case, the file or folder of a name that leaves may be the one that the
/// folder holds for a name of another spelling, which stays. Which letters such a volume folds is its own
/// affair, so the entry is known by its identity, and by the folder listing it under one of the two names
/// alone: two names that the folder lists are two entries, even where they are links to one file.
bool SimpleController::isHeldByAnotherName(const DirectoryKeyLockBox& directory, const ChildEntry& child,
                                           const std::map<std::wstring, ChildEntry>& staying,
                                           const std::optional<LocalEntries>& onDisk) const
{
    if (!onDisk)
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
    if (!own || own->kind != kindOf(child.type))
        return false;

    const bool isListed = onDisk->contains(child.name);
    for (const auto& [name, twin] : staying) {
        if (twin.type != child.type || onDisk->contains(name) == isListed)
            continue;
        const std::optional<Strategy::EntryStatus> other = statusOf(name);
        if (other && other->identity() == own->identity() &&
            Listing(directory, {twin}, groupUri).isSynced(twin))
            return true;
    }
    return false;
}

/// The folder stays as the other name's, whose own records speak for what lies in it.
void SimpleController::forgetBelow(const Uri& directory)
{
    std::vector<Uri> below;
    std::set<Uri> seen{directory};
    const auto addChildrenOf = [&](const Uri& parent) {
        if (const auto children = localLog->loadDirectory(parent)) {
            for (const auto& [uri, entry] : children->byUri) {
                if (seen.insert(uri).second)
                    below.push_back(uri);
            }
        }
    };
    addChildrenOf(directory);
    for (std::size_t next = 0; next < below.size(); ++next)
        addChildrenOf(Uri(below[next]));
    for (const Uri& uri : below)
        handledHints.insert(uri);
    localLog->deleteRecords(below);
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
