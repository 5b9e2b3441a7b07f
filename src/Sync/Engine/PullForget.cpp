#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

#include <algorithm>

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

/// Of "/d/f" and of "/d/f/" it is "/d/".
std::wstring parentPathOf(std::wstring path)
{
    if (path.ends_with(L'/'))
        path.pop_back();
    return path.substr(0, path.rfind(L'/') + 1);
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
    return forgetEntries(directory, std::move(missing), holdersIn(directory, leaving));
}

bool SimpleController::forgetEntries(const DirectoryKeyLockBox& directory, std::vector<ChildEntry> missing,
                                     const std::vector<Holder>& holders)
{
    const std::optional<LocalEntries> onDisk =
        holders.empty() ? std::nullopt : localEntriesOf(directory.getPath());

    const Listing listing(directory, std::move(missing), groupUri);
    std::vector<Uri> forgotten;
    for (const ChildEntry& child : listing.children()) {
        if (!canSync())
            continue;
        const bool isHeld = !findHolders(directory, child, holders, onDisk).empty();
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
    const auto parent = storedParentOf(object);
    if (!parent)
        return false;
    const ChildEntry child{object.getUri(), parent->getChildMetadata(object.getUri()).name, type};
    return mayBeHeld(*parent, child) &&
           !findHolders(*parent, child, holdersIn(*parent, {child.uri}), localEntriesOf(parent->getPath()))
                .empty();
}

/// The directory as the local log has it, at the path where this machine has it.
std::unique_ptr<HighLevel::DirectoryKeyLockBox>
SimpleController::storedDirectory(const Uri& uri, const std::wstring& path) const
{
    std::optional<HighLevel::SerializableMemento> memento = localLog->loadSerializable(uri);
    std::optional<HighLevel::DirectoryMemento> children = localLog->loadDirectory(uri);
    if (!memento || !children || !path.ends_with(L'/'))
        return nullptr;
    const std::wstring withoutSlash = path.substr(0, path.size() - 1);
    HighLevel::SerializableMetadata entry;
    entry.name = withoutSlash.substr(withoutSlash.rfind(L'/') + 1);
    entry.uri = uri;
    entry.type = FileType::Directory;
    return std::make_unique<DirectoryKeyLockBox>(std::move(*memento), std::move(*children), entry,
                                                 withoutSlash.substr(0, withoutSlash.rfind(L'/') + 1),
                                                 localLog, cloudFileSystem);
}

/// The directory that lists the object, as the local log has it; null for the top folder.
std::unique_ptr<HighLevel::DirectoryKeyLockBox>
SimpleController::storedParentOf(const Serializable& object) const
{
    const std::wstring path = object.getPath();
    auto parent = path == L"/" ? nullptr : storedDirectory(object.getMemento().parentUri, parentPathOf(path));
    return parent && parent->hasChild(object.getUri()) ? std::move(parent) : nullptr;
}

/// The synced children that may hold the local entry of one that leaves: those of the directory that stay,
/// and on a volume that ignores letter case, those of each folder that it holds in one with this directory.
std::vector<SimpleController::Holder> SimpleController::holdersIn(const DirectoryKeyLockBox& directory,
                                                                  const std::set<Uri>& leaving) const
{
    std::vector<Holder> holders;
    const Listing listing = syncableListing(directory);
    for (const ChildEntry& child : listing.children()) {
        if (!leaving.contains(child.uri) && listing.isSynced(child))
            holders.push_back({child, directory.getPath()});
    }

    const auto parent = storedParentOf(directory);
    if (!parent)
        return holders;
    const ChildEntry self{directory.getUri(), parent->getChildMetadata(directory.getUri()).name,
                          FileType::Directory};
    if (!mayBeHeld(*parent, self))
        return holders;
    for (const Holder& twin :
         findHolders(*parent, self, holdersIn(*parent, {self.uri}), localEntriesOf(parent->getPath()))) {
        const std::wstring twinPath = twin.parentPath + twin.entry.name + L'/';
        if (const auto folder = storedDirectory(twin.entry.uri, twinPath)) {
            const Listing inTwin = syncableListing(*folder);
            for (const ChildEntry& child : inTwin.children()) {
                if (inTwin.isSynced(child))
                    holders.push_back({child, twinPath});
            }
        }
    }
    return holders;
}

/// What others listed that isn't synced was logged when the listing was taken, and needn't be again.
Listing SimpleController::syncableListing(const DirectoryKeyLockBox& directory) const
{
    std::vector<ChildEntry> children = directory.listChildren();
    std::erase_if(children,
                  [&](const ChildEntry& child) { return !listsSyncableChild(directory, child.uri); });
    return Listing(directory, std::move(children), groupUri);
}

/// On a volume that ignores letter case, the file or folder of a name that leaves may be the one that the
/// folder holds for a name of another spelling, which stays. Which letters such a volume folds is its own
/// affair, so the entry is known by its identity, and by the folder listing it under one of the two names
/// alone: two names that the folder lists are two entries, even where they are links to one file.
std::vector<SimpleController::Holder>
SimpleController::findHolders(const DirectoryKeyLockBox& directory, const ChildEntry& child,
                              const std::vector<Holder>& holders,
                              const std::optional<LocalEntries>& onDisk) const
{
    if (!onDisk)
        return {};
    // A holder's name leads into this folder, since its own folder is this one under another name.
    const auto statusOf = [&](const std::wstring& name) { return statusIn(directory, name, *onDisk); };
    const std::optional<Strategy::EntryStatus> own = statusOf(child.name);
    if (!own || own->kind != kindOf(child.type))
        return {};

    const bool isListed = onDisk->contains(child.name);
    std::vector<Holder> found;
    for (const Holder& holder : holders) {
        const std::wstring& name = holder.entry.name;
        if (holder.entry.type != child.type || (name != child.name && onDisk->contains(name) == isListed))
            continue;
        if (const auto other = statusOf(name); other && other->identity() == own->identity())
            found.push_back(holder);
    }
    return found;
}

/// Whether another name may hold the child's local entry, as `findHolders` would find it, for much less than
/// the holders cost to gather. Of two names that the volume holds in one entry, its folder lists only one; so
/// where the folder lists the child's name, and every other name of its kind in the directory that the volume
/// finds, nothing beside the child holds its entry, and only a folder that the volume holds in one with the
/// directory may.
bool SimpleController::mayBeHeld(const DirectoryKeyLockBox& directory, const ChildEntry& child) const
{
    std::vector<ChildEntry> others = directory.listChildren();
    std::erase_if(
        others, [&](const ChildEntry& other) { return other.uri == child.uri || other.type != child.type; });
    if (!others.empty()) {
        const std::optional<LocalEntries> onDisk = localEntriesOf(directory.getPath());
        if (!onDisk)
            return false;
        const auto isFoundUnlisted = [&](const std::wstring& name) {
            if (onDisk->contains(name))
                return false;
            const std::optional<Strategy::EntryStatus> status = statusIn(directory, name, *onDisk);
            return status && status->kind == kindOf(child.type);
        };
        if (isFoundUnlisted(child.name) || std::ranges::any_of(others, [&](const ChildEntry& other) {
                return other.name == child.name || isFoundUnlisted(other.name);
            }))
            return true;
    }
    const auto parent = storedParentOf(directory);
    return parent &&
           mayBeHeld(*parent, {directory.getUri(), parent->getChildMetadata(directory.getUri()).name,
                               FileType::Directory});
}

/// What the volume finds under a name in the folder: as listed where the folder lists it.
std::optional<Strategy::EntryStatus> SimpleController::statusIn(const DirectoryKeyLockBox& directory,
                                                                const std::wstring& name,
                                                                const LocalEntries& onDisk) const
{
    if (const auto listed = onDisk.find(name); listed != onDisk.end())
        return listed->second;
    try {
        return fileSystem->getStatus(directory.getPath() + name);
    } catch (const HalmoraError&) {
        return std::nullopt;
    }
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
    // Nothing that stays can share the folder of a directory that leaves: it would have held the directory.
    if (!forgetEntries(directory, directory.listChildren(), {}))
        return false;

    const std::wstring path = directory.getPath();
    if (fileSystem->getStatus(path).kind != Strategy::EntryKind::Directory)
        return isRootStillThere();
    const auto entries = fileSystem->getChildren(path);
    return entries && (!entries->empty() || (isRootStillThere() && fileSystem->remove(path)));
}

} // namespace Halmora::Simple
