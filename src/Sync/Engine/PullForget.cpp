#include "Sync/Engine/HeldNames.h"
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

std::vector<HeldNames::Name> copiesOf(const std::vector<const HeldNames::Name*>& names)
{
    std::vector<HeldNames::Name> copies;
    for (const HeldNames::Name* name : names)
        copies.push_back(*name);
    return copies;
}

/// Of "/d/f" and of "/d/f/" it is "/d/".
std::wstring parentPathOf(std::wstring path)
{
    if (path.ends_with(L'/'))
        path.pop_back();
    return path.substr(0, path.rfind(L'/') + 1);
}

} // namespace

struct SimpleController::Lister {
    Uri uri;
    std::wstring path;
    Listing listing;
};

/// A folder, the directories that list names in it, and what the volume holds for those names. A pull's jobs
/// move things only under the tree mutex, and keep each name where the volume has it.
struct SimpleController::Folder {
    const std::wstring* pathOf(const Uri& directory) const
    {
        const auto found = std::ranges::find(listers, directory, &Lister::uri);
        return found == listers.end() ? nullptr : &found->path;
    }

    /// Whether the directory that lists the name has had a version of it in this folder.
    bool isSynced(const HeldNames::Name& name) const
    {
        const auto found = std::ranges::find(listers, name.directory, &Lister::uri);
        return found != listers.end() && found->listing.isSynced(name.child);
    }

    /// Null unless the name is a file that the directory which lists it has had a version of.
    const HighLevel::FileStats* storedStats(const HeldNames::Name& name) const
    {
        const auto found = std::ranges::find(listers, name.directory, &Lister::uri);
        return found == listers.end() ? nullptr : found->listing.storedStats(name.child);
    }

    bool hasHadVersion(const HeldNames::Name& name) const
    {
        const auto found = std::ranges::find(listers, name.directory, &Lister::uri);
        return found != listers.end() && found->listing.hasHadVersion(name.child.uri);
    }

    /// The first is the directory that the folder was made for.
    std::vector<Lister> listers;
    /// False where the volume couldn't tell which directories it holds in this folder.
    bool knowsListers;
    HeldNames held;
    /// Copies: the rest of the folder may move.
    std::vector<HeldNames::Name> unanswered = copiesOf(held.unanswered());
};

/// What one look at a folder shows, taken by a pull for the first object of the directory that the store
/// reports deleted, and kept for the others. What the pull itself changes there is noted, or the view
/// dropped: the names whose records have gone, and those that have had a version placed in the file that the
/// look shows for them. A view without a folder is of a directory that the local log lacks.
struct SimpleController::DeletionView {
    bool isSynced(const HeldNames::Name& name) const
    {
        return !forgotten.contains(name.child.uri) &&
               (synced.contains(name.child.uri) || folder->isSynced(name));
    }

    Uri directory;
    std::wstring path;
    /// Of the folder that the volume finds at the path: a directory of another name may share it.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
    std::unique_ptr<const DirectoryKeyLockBox> parent;
    std::unique_ptr<const Folder> folder;
    std::set<Uri> forgotten;
    std::set<Uri> synced;
};

bool SimpleController::forgetMissingEntries(const DirectoryKeyLockBox& directory,
                                            std::vector<ChildEntry> missing)
{
    if (missing.empty())
        return true;
    const std::unique_ptr<const Folder> folder = folderOf(directory, missing);
    return forgetEntries(directory, std::move(missing), folder.get());
}

bool SimpleController::forgetEntries(const DirectoryKeyLockBox& directory, std::vector<ChildEntry> missing,
                                     const Folder* folder)
{
    std::set<Uri> leaving;
    for (const ChildEntry& child : missing)
        leaving.insert(child.uri);

    const Listing listing(directory, std::move(missing), groupUri);
    std::vector<Uri> forgotten;
    for (const ChildEntry& child : listing.children()) {
        if (!canSync())
            continue;
        const Holding holding =
            folder && listing.isSynced(child) ? holdingOf(*folder, child, leaving) : Holding::Free;
        // The record stays for the next pull to decide.
        if (holding == Holding::Unknown)
            continue;
        const bool isForgotten = holding == Holding::Held ? forgetHeldEntry(directory, child, listing)
                                                          : forgetEntry(directory, child, listing);
        if (isForgotten) {
            forgotten.push_back(child.uri);
            handledHints.insert(child.uri);
        }
    }
    localLog->deleteRecords(forgotten);
    return forgotten.size() == listing.children().size();
}

/// On a volume that ignores letter case, the file or folder of a name that leaves may be the one that the
/// volume holds for a name of another spelling, which stays. A name that stays only holds it where this
/// machine has had its version there: one that is yet to come brings its own.
SimpleController::Holding SimpleController::holdingOf(const Folder& folder, const ChildEntry& child,
                                                      const std::set<Uri>& leaving, const DeletionView* view)
{
    const HeldNames& held = folder.held;
    if (!folder.knowsListers || held.reachOf(child.uri) == HeldNames::Reach::Unknown)
        return Holding::Unknown;
    const auto* entry = held.entryOf(child.uri);
    if (!entry || entry->second->kind != kindOf(child.type))
        return Holding::Free;

    const auto stays = [&](const HeldNames::Name* name) {
        return name->child.type == child.type && !leaving.contains(name->child.uri) &&
               (view ? view->isSynced(*name) : folder.isSynced(*name));
    };
    const std::vector<const HeldNames::Name*> others = held.othersAt(child.uri);
    if (std::ranges::any_of(others, stays))
        return Holding::Held;
    if (std::ranges::any_of(folder.unanswered, [&](const HeldNames::Name& name) { return stays(&name); }))
        return Holding::Unknown;

    // A name that stays, whose version another name's replaced here, gets its own once the file has gone.
    ChangeHints returning;
    for (const HeldNames::Name* name : others) {
        if (name->child.type == child.type && !leaving.contains(name->child.uri) &&
            folder.hasHadVersion(*name))
            returning.insert({name->child.uri, unknownMarker});
    }
    if (!returning.empty()) {
        // What was dealt with earlier is marked first, or it would take the new hints along.
        markHandledHints();
        localLog->addHints(returning);
    }
    return Holding::Free;
}

/// An object that the store reports deleted may still be listed, under one of two names that the volume holds
/// in one entry, when the listing that leaves it out hasn't reached the store. The store reports each such
/// object on its own, so one look at the folder serves them all.
SimpleController::Holding SimpleController::holdingOfDeleted(const Serializable& object, FileType type)
{
    const DeletionView* view = deletionViewOf(object);
    if (!view || !view->parent || !view->parent->hasChild(object.getUri()))
        return Holding::Free;
    const ChildEntry child{object.getUri(), view->parent->getChildMetadata(object.getUri()).name, type};
    // What isn't synced here has no name in the view.
    if (!view->folder->held.isListed(child.uri))
        return holdingOf(*folderOf(*view->parent, {child}), child, {child.uri});
    return holdingOf(*view->folder, child, {child.uri}, view);
}

/// Null for the top folder, which no directory lists.
SimpleController::DeletionView* SimpleController::deletionViewOf(const Serializable& object)
{
    const std::wstring path = object.getPath();
    if (path == L"/")
        return nullptr;
    const Uri& directory = object.getMemento().parentUri;
    if (const auto cached = deletionViews.find(directory); cached != deletionViews.end()) {
        if (stillShows(*cached->second, object))
            return cached->second.get();
        forgetDeletionViewsOf(directory);
    }

    auto view = std::make_shared<DeletionView>();
    view->directory = directory;
    view->path = parentPathOf(path);
    view->parent = storedDirectory(directory, view->path);
    view->identity = folderIdentity(view->path);
    if (view->parent) {
        view->folder = folderOf(*view->parent, {});
        for (const Lister& lister : view->folder->listers)
            deletionViewsByLister.emplace(lister.uri, view);
    }
    return deletionViews.emplace(directory, std::move(view)).first->second.get();
}

/// Whether the object's name reaches what the view found under it: the user may have put an entry there, or
/// one of another kind, since the look, and the names that hold an entry are told from it.
bool SimpleController::stillShows(const DeletionView& view, const Serializable& object) const
{
    // A name that the volume can't answer for is decided by the next pull anyway.
    if (!view.folder || view.folder->held.reachOf(object.getUri()) == HeldNames::Reach::Unknown)
        return true;
    const auto* entry = view.folder->held.entryOf(object.getUri());
    try {
        const Strategy::EntryKind kind = fileSystem->getStatus(object.getPath()).kind;
        return entry ? entry->second && entry->second->kind == kind : kind == Strategy::EntryKind::Missing;
    } catch (const HalmoraError&) {
        return false;
    }
}

/// After the object's records have gone, and whatever of it was in the folder: in each view that shows the
/// directory's names, also those taken for a directory that the volume holds in the same folder.
void SimpleController::noteForgotten(const Serializable& object)
{
    const auto [first, last] = deletionViewsByLister.equal_range(object.getMemento().parentUri);
    for (auto found = first; found != last; ++found)
        found->second->forgotten.insert(object.getUri());
}

std::optional<std::pair<std::uint64_t, std::uint64_t>>
SimpleController::folderIdentity(const std::wstring& path) const
{
    try {
        const Strategy::EntryStatus status = fileSystem->getStatus(path);
        if (status.kind == Strategy::EntryKind::Directory)
            return status.identity();
    } catch (const HalmoraError&) {
    }
    return std::nullopt;
}

/// A directory new to this machine, whose names now reach what a view of its folder shows under another
/// directory's name. A view that doesn't know its folder goes as well.
void SimpleController::forgetDeletionViewsOfFolder(const std::wstring& path)
{
    if (deletionViews.empty())
        return;
    const auto identity = folderIdentity(path);
    std::vector<Uri> showing;
    for (const auto& [directory, view] : deletionViews) {
        if (!identity || !view->identity || view->identity == identity)
            showing.push_back(directory);
    }
    for (const Uri& directory : showing)
        forgetDeletionViewsOf(directory);
}

/// What a directory takes along, out of its folder and those below.
void SimpleController::forgetDeletionViewsBelow(const DirectoryKeyLockBox& directory)
{
    forgetDeletionViewsOf(directory.getUri());
    const std::wstring path = directory.getPath();
    std::vector<Uri> below;
    for (const auto& [uri, view] : deletionViews) {
        if (view->path.starts_with(path))
            below.push_back(uri);
    }
    for (const Uri& uri : below)
        forgetDeletionViewsOf(uri);
}

/// A version placed in a file that a view shows for the name leaves the view as it was; any other change to
/// the folder doesn't.
void SimpleController::notePlaced(const HighLevelFile& file, bool isPlaced)
{
    const std::lock_guard lock(treeMutex);
    const auto [first, last] = deletionViewsByLister.equal_range(file.getMemento().parentUri);
    std::vector<std::shared_ptr<DeletionView>> stale;
    for (auto found = first; found != last; ++found) {
        DeletionView& view = *found->second;
        const auto* entry = view.folder->held.entryOf(file.getUri());
        if (isPlaced && entry && entry->second && entry->second->kind == Strategy::EntryKind::File)
            view.synced.insert(file.getUri());
        else
            stale.push_back(found->second);
    }
    for (const std::shared_ptr<DeletionView>& view : stale)
        forgetDeletionViewsOf(view->directory);
}

void SimpleController::forgetDeletionViewsOf(const Uri& directory)
{
    const auto [first, last] = deletionViewsByLister.equal_range(directory);
    std::vector<std::shared_ptr<DeletionView>> stale;
    for (auto found = first; found != last; ++found)
        stale.push_back(found->second);
    if (const auto own = deletionViews.find(directory); own != deletionViews.end())
        stale.push_back(own->second);

    for (const std::shared_ptr<DeletionView>& view : stale) {
        deletionViews.erase(view->directory);
        if (!view->folder)
            continue;
        for (const Lister& lister : view->folder->listers) {
            const auto [from, to] = deletionViewsByLister.equal_range(lister.uri);
            for (auto found = from; found != to;)
                found = found->second == view ? deletionViewsByLister.erase(found) : std::next(found);
        }
    }
}

/// The names of the directory's folder: the directory's, the `leaving` ones that it no longer lists, and
/// those of each directory that the volume holds in the same folder.
std::unique_ptr<const SimpleController::Folder>
SimpleController::folderOf(const DirectoryKeyLockBox& directory, const std::vector<ChildEntry>& leaving)
{
    bool knowsListers = true;
    std::vector<Lister> listers;
    listers.push_back({directory.getUri(), directory.getPath(), syncableListing(directory)});
    for (Lister& twin : twinsOf(directory, knowsListers))
        listers.push_back(std::move(twin));

    std::vector<HeldNames::Name> names;
    std::set<Uri> given;
    for (const ChildEntry& child : leaving) {
        if (given.insert(child.uri).second)
            names.push_back({directory.getUri(), child});
    }
    for (const Lister& lister : listers) {
        for (const ChildEntry& child : lister.listing.children()) {
            if (given.insert(child.uri).second)
                names.push_back({lister.uri, child});
        }
    }
    HeldNames held(*fileSystem, directory.getPath(), std::move(names));
    return std::make_unique<const Folder>(
        Folder{.listers = std::move(listers), .knowsListers = knowsListers, .held = std::move(held)});
}

/// The other directories whose names reach the directory's folder, up the tree. Each folder above is looked
/// at once in a pull.
std::vector<SimpleController::Lister> SimpleController::twinsOf(const DirectoryKeyLockBox& directory,
                                                                bool& isKnown)
{
    const std::wstring path = directory.getPath();
    if (path == L"/")
        return {};
    const std::shared_ptr<const Folder> parent = viewOf(directory.getMemento().parentUri, parentPathOf(path));
    if (!parent || !parent->held.isListed(directory.getUri()))
        return {};
    const HeldNames& held = parent->held;
    const auto isFolder = [](const HeldNames::Name* name) { return name->child.type == FileType::Directory; };
    if (!parent->knowsListers || held.reachOf(directory.getUri()) == HeldNames::Reach::Unknown ||
        std::ranges::any_of(parent->unanswered,
                            [&](const HeldNames::Name& name) { return isFolder(&name); })) {
        isKnown = false;
        return {};
    }

    std::vector<Lister> twins;
    for (const HeldNames::Name* other : held.othersAt(directory.getUri())) {
        if (!isFolder(other))
            continue;
        const std::wstring twinPath = *parent->pathOf(other->directory) + other->child.name + L'/';
        if (const auto twin = storedDirectory(other->child.uri, twinPath))
            twins.push_back({twin->getUri(), twinPath, syncableListing(*twin)});
    }
    return twins;
}

std::shared_ptr<const SimpleController::Folder> SimpleController::viewOf(const Uri& directory,
                                                                         const std::wstring& path)
{
    if (const auto cached = folderViews.find(directory); cached != folderViews.end())
        return cached->second;
    std::shared_ptr<const Folder> view;
    if (const auto stored = storedDirectory(directory, path))
        view = folderOf(*stored, {});
    folderViews.emplace(directory, view);
    return view;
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

/// What others listed that isn't synced was logged when the listing was taken, and needn't be again.
Listing SimpleController::syncableListing(const DirectoryKeyLockBox& directory) const
{
    std::vector<ChildEntry> children = directory.listChildren();
    std::erase_if(children,
                  [&](const ChildEntry& child) { return !listsSyncableChild(directory, child.uri); });
    return Listing(directory, std::move(children), groupUri);
}

/// The folder stays as the other name's. Of what the directory lists there, what a name that stays reaches
/// stays too, and the rest goes as it would with the folder.
bool SimpleController::forgetHeldDirectory(const DirectoryKeyLockBox& directory)
{
    std::vector<ChildEntry> children = directory.listChildren();
    const std::unique_ptr<const Folder> folder = folderOf(directory, children);
    return forgetEntries(directory, std::move(children), folder.get());
}

bool SimpleController::forgetHeldEntry(const DirectoryKeyLockBox& parent, const ChildEntry& child,
                                       const Listing& listing)
{
    if (child.type == FileType::File)
        return true;
    const std::unique_ptr<DirectoryKeyLockBox> stored = storedChild(parent, child, listing);
    return !stored || forgetHeldDirectory(*stored);
}

/// The parent no longer has the child's keys, and forgetting needs none.
std::unique_ptr<HighLevel::DirectoryKeyLockBox>
SimpleController::storedChild(const DirectoryKeyLockBox& parent, const ChildEntry& child,
                              const Listing& listing) const
{
    std::optional<HighLevel::DirectoryMemento> children = localLog->loadDirectory(child.uri);
    if (!children)
        return nullptr;
    HighLevel::SerializableMetadata entry;
    entry.name = child.name;
    entry.uri = child.uri;
    entry.type = child.type;
    return std::make_unique<DirectoryKeyLockBox>(listing.records().mementos.at(child.uri),
                                                 std::move(*children), entry, parent.getPath(), localLog,
                                                 cloudFileSystem);
}

bool SimpleController::forgetEntry(const DirectoryKeyLockBox& parent, const ChildEntry& child,
                                   const Listing& listing)
{
    if (!listing.isSynced(child))
        return true;
    if (child.type == FileType::File)
        return removeLocalFile(parent.getPath() + child.name, listing.storedStats(child));

    const std::unique_ptr<DirectoryKeyLockBox> stored = storedChild(parent, child, listing);
    return stored && removeLocalDirectory(*stored);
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
    if (!forgetEntries(directory, directory.listChildren(), nullptr))
        return false;

    const std::wstring path = directory.getPath();
    if (fileSystem->getStatus(path).kind != Strategy::EntryKind::Directory)
        return isRootStillThere();
    const auto entries = fileSystem->getChildren(path);
    return entries && (!entries->empty() || (isRootStillThere() && fileSystem->remove(path)));
}

/// On a volume that ignores letter case, one entry may hold the versions of several listed names: what a pull
/// brings for one of them replaces what it has from another, whose version then is no longer here, and where
/// the names are of two kinds, the entry stays the one that came first, as the push keeps it. Where the
/// volume can't tell, it moves aside.
SimpleController::Standing SimpleController::standingOf(const Serializable& object, FileType type,
                                                        LocalFile* local, std::vector<Uri>* displaced)
{
    const auto parent = storedParentOf(object);
    if (!parent)
        return Standing::InTheWay;
    const std::unique_ptr<const Folder> folder = folderOf(*parent, {});
    const HeldNames& held = folder->held;
    const auto* entry = held.entryOf(object.getUri());
    if (!folder->knowsListers || !entry || !entry->second)
        return Standing::InTheWay;

    const Strategy::EntryKind kind = entry->second->kind;
    std::vector<const HeldNames::Name*> sharing = held.namesAt(entry->first);
    std::erase_if(sharing, [&](const HeldNames::Name* name) { return kindOf(name->child.type) != kind; });
    if (kind != kindOf(type))
        return kind != Strategy::EntryKind::Other && !sharing.empty() ? Standing::Held : Standing::InTheWay;

    // Where the object has had no version here, the names meet for the first time, and the one conflict copy
    // keeps in sight what the entry held.
    const auto isOwn = [&](const HeldNames::Name* name) {
        return name->child.uri == object.getUri() && folder->hasHadVersion(*name);
    };
    if (!local || !std::ranges::any_of(sharing, isOwn))
        return Standing::InTheWay;
    const bool holdsSyncedVersion = std::ranges::any_of(sharing, [&](const HeldNames::Name* name) {
        const HighLevel::FileStats* stats = folder->storedStats(*name);
        return stats && local->localFileStatus(stats) == LocalStatus::Same;
    });
    if (!holdsSyncedVersion)
        return Standing::InTheWay;
    for (const HeldNames::Name* name : sharing) {
        if (name->child.uri != object.getUri())
            displaced->push_back(name->child.uri);
    }
    return Standing::Synced;
}

bool SimpleController::isHeldByFile(const DirectoryKeyLockBox& directory)
{
    return fileSystem->getStatus(directory.getPath()).kind == Strategy::EntryKind::File &&
           standingOf(directory, FileType::Directory, nullptr) == Standing::Held;
}

bool SimpleController::isParentHeldByFile(const Serializable& object)
{
    const auto parent = storedParentOf(object);
    return parent && isHeldByFile(*parent);
}

/// The directory that lists the object, as the local log has it; null for the top folder.
std::unique_ptr<HighLevel::DirectoryKeyLockBox>
SimpleController::storedParentOf(const Serializable& object) const
{
    const std::wstring path = object.getPath();
    auto parent = path == L"/" ? nullptr : storedDirectory(object.getMemento().parentUri, parentPathOf(path));
    return parent && parent->hasChild(object.getUri()) ? std::move(parent) : nullptr;
}

} // namespace Halmora::Simple
