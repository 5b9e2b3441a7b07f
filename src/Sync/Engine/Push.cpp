#include "HighLevel/GroupInfo.h"
#include "Sync/Engine/HeldNames.h"
#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Sync/Engine/Workers.h"
#include "Util/Logging.h"

#include <algorithm>
#include <deque>

// A push, down to the jobs of each directory's children.

namespace Halmora::Simple {

using HighLevel::SerializableMemento;
using Strategy::EntryKind;
using Strategy::EntryStatus;
using Strategy::PushHints;

namespace {

EntryKind kindOf(FileType type)
{
    return type == FileType::File ? EntryKind::File : EntryKind::Directory;
}

bool isFileOrDirectory(const std::optional<EntryStatus>& status)
{
    return status && (status->kind == EntryKind::File || status->kind == EntryKind::Directory);
}

} // namespace

/// What the folder on the disk holds for one child that a directory of the folder lists.
struct SimpleController::Place {
    enum class Kind {
        /// Nothing under the child's name.
        Missing,
        /// The child's name leads to an entry of the other kind, which no listed name of that kind reaches.
        Replaced,
        /// The entry is a listed name's of the other kind, or a link's, or the volume can't tell: the child
        /// stays as the store has it, and nothing of it is pushed.
        Kept,
        /// The entry is pushed as this child.
        Own,
        /// The entry is pushed as another child of the same kind.
        Twin
    };

    Kind kind = Kind::Missing;
    /// The folder's name of the entry, for `Own` and `Replaced`; it lives as long as the folder's pass.
    const std::wstring* entry = nullptr;
    /// For `Own` the other children of its kind that reach its entry; for `Twin` the one that it is pushed
    /// as.
    std::vector<std::pair<DirectoryPass*, ChildEntry>> others;
};

/// One directory, on its way from what the local log has to what the folder holds.
struct SimpleController::DirectoryPass {
    void drop(const ChildEntry& child)
    {
        directory.removeChild(child.name);
        dropped.push_back(child.uri);
    }

    DirectoryKeyLockBox& directory;
    const Listing listing;
    /// Nothing of it is deleted or uploaded, and its names reach what they reach.
    const bool isHeldBack;

    /// The listed children that stay and that the hints lead to, and all that were added.
    std::vector<std::pair<ChildEntry, Origin>> selected = {};
    std::vector<Uri> dropped = {};
    /// Its listing is in the cloud, so its children may go up.
    bool isUploaded = false;
    /// Of `selected`, once the listing is up; only where the folder has twins.
    std::set<Uri> keyed = {};
};

/// One folder on the disk and the directories whose names reach it: on a volume that ignores case, two listed
/// names of one folder are one folder, which holds the children of both. Each directory keeps its own
/// listing, upload and children's jobs; which entry of the folder each listed name reaches is answered here,
/// once.
struct SimpleController::FolderPass {
    FolderPass(LocalEntries local, PushHints hints) : local(std::move(local)), hints(std::move(hints)) {}

    /// For a child that a directory of the folder lists, or that a pass has added.
    Place placeOf(const ChildEntry& child) const
    {
        if (held) {
            if (const auto found = places.find(child.uri); found != places.end())
                return found->second;
        }
        // The folder's only directory lists no name that the folder lacks: each is an entry of its own.
        const auto found = local.find(child.name);
        if (found == local.end())
            return {};
        if (!isFileOrDirectory(found->second))
            return {.kind = Place::Kind::Kept};
        if (found->second->kind != kindOf(child.type))
            return {.kind = Place::Kind::Replaced, .entry = &found->first};
        return {.kind = Place::Kind::Own, .entry = &found->first};
    }

    /// Whether a listed name of the entry's kind reaches it.
    bool isTaken(const std::wstring& entry, const EntryStatus& status) const
    {
        if (held)
            return owned.contains(entry);
        const DirectoryKeyLockBox& directory = passes.front().directory;
        return directory.hasChildNamed(entry) &&
               kindOf(directory.getChildMetadataByName(entry).type) == status.kind;
    }

    /// A hint under any name of the entry leads to it.
    bool selects(const ChildEntry& child, const Place& place) const
    {
        if (hints.selects(child.name))
            return true;
        if (place.kind == Place::Kind::Twin) {
            const ChildEntry& pushedAs = place.others.front().second;
            return selects(pushedAs, placeOf(pushedAs));
        }
        return place.kind == Place::Kind::Own &&
               (hints.selects(*place.entry) || std::ranges::any_of(place.others, [&](const auto& other) {
                    return hints.selects(other.second.name);
                }));
    }

    PushHints takeHintsOf(const ChildEntry& child, const Place& place)
    {
        std::set<std::wstring> names{child.name, *place.entry};
        for (const auto& other : place.others)
            names.insert(other.second.name);
        PushHints all(std::in_place);
        for (const std::wstring& name : names) {
            PushHints some = hints.takeHintsOf(name);
            if (!some)
                return std::nullopt;
            all->insert(all->end(), std::make_move_iterator(some->begin()),
                        std::make_move_iterator(some->end()));
        }
        return all;
    }

    void answer(HeldNames answer, HighLevel::ILocalLog& log)
    {
        held.emplace(std::move(answer));
        std::map<Uri, DirectoryPass*> byDirectory;
        for (DirectoryPass& pass : passes)
            byDirectory.emplace(pass.directory.getUri(), &pass);
        for (const DirectoryPass& pass : passes) {
            for (const ChildEntry& child : pass.listing.children()) {
                if (!pass.listing.isDeleted(child.uri))
                    places.emplace(child.uri, reachOf(child, byDirectory, log));
            }
        }
    }

    Place reachOf(const ChildEntry& child, const std::map<Uri, DirectoryPass*>& byDirectory,
                  HighLevel::ILocalLog& log)
    {
        switch (held->reachOf(child.uri)) {
        case HeldNames::Reach::Nothing: return {};
        case HeldNames::Reach::Unknown: return {.kind = Place::Kind::Kept};
        case HeldNames::Reach::Entry: break;
        }
        const auto& [entry, status] = *held->entryOf(child.uri);
        if (!isFileOrDirectory(status))
            return {.kind = Place::Kind::Kept};
        // The names of the entry's kind share it. The store's deleted children aren't among them.
        std::vector<const HeldNames::Name*> sharing = held->namesAt(entry);
        std::erase_if(sharing, [&status = status](const HeldNames::Name* name) {
            return kindOf(name->child.type) != status->kind;
        });
        // An entry of the other kind that no listed name of its kind reaches has taken the child's place,
        // under whatever spelling.
        if (kindOf(child.type) != status->kind) {
            if (!sharing.empty())
                return {.kind = Place::Kind::Kept};
            return {.kind = Place::Kind::Replaced, .entry = &entry};
        }

        // Of the children that this machine has had or listed, where there are any, it is pushed as the one
        // whose name the folder spells, else as the first: another machine's that has yet to reach the store
        // would move the entry aside for its own.
        const auto rank = [&entry = entry, &byDirectory, &log](const HeldNames::Name* name) {
            const bool isOurs = byDirectory.at(name->directory)->listing.isSynced(name->child) ||
                                log.isListedHere(name->child.uri);
            return 2 * isOurs + (name->child.name == entry);
        };
        const HeldNames::Name* pushedAs = *std::ranges::max_element(sharing, {}, rank);
        const auto placed = [&](const HeldNames::Name* name) {
            return std::pair(byDirectory.at(name->directory), name->child);
        };
        if (pushedAs->child.uri != child.uri)
            return {.kind = Place::Kind::Twin, .others = {placed(pushedAs)}};
        Place own{.kind = Place::Kind::Own, .entry = &entry};
        for (const HeldNames::Name* name : sharing) {
            if (name != pushedAs)
                own.others.push_back(placed(name));
        }
        owned.insert(entry);
        return own;
    }

    /// Without what has moved aside.
    LocalEntries local;
    Strategy::HintsByChild<std::wstring> hints;
    /// The first takes the folder's new entries.
    std::deque<DirectoryPass> passes = {};
    std::optional<HeldNames> held = {};
    /// By child, where the volume was asked.
    std::map<Uri, Place> places = {};
    /// The entries that a listed name is pushed for, where the volume was asked.
    std::set<std::wstring> owned = {};
    /// A directory of the folder whose listing this machine has yet to pull.
    bool isUnread = false;
};

bool SimpleController::push(std::shared_ptr<GroupInfo> group)
{
    return canSync() && push(group, PushScope::Everything);
}

bool SimpleController::pushPendingHints(std::shared_ptr<GroupInfo> group)
{
    for (std::wstring& path : pushRefusals.takeHintsToRetry())
        pushHints.insert(std::move(path));
    return canSync() && !pushHints.empty() && push(group, PushScope::Hinted);
}

bool SimpleController::push(const std::shared_ptr<GroupInfo>& group, PushScope scope)
{
    HALMORA_LOG_SCOPE();
    const std::lock_guard turn(syncMutex);
    if (!canSync())
        return false;
    checkRoot(*group);
    pullUnsyncedRoot(group);
    const Util::ScopeGuard backToIdle = enterState(Strategy::ControllerState::Pushing);

    if (group->getOwnPermissionLocked() < FPT_Editor) {
        pushHints.takeAll();
        HALMORA_LOG(Notification, "User isn't allowed to push with reader permission.");
        return false;
    }

    lookUpPrivateFolder();
    // The version first: a re-keying in between then gives the root a key that is new enough.
    const unsigned keyVersion = group->getVersionLocked();
    // Nothing new goes up under a key that a removed member may hold. The hints wait, and the push is due
    // again.
    if (!renewRootKey(*group))
        return true;
    auto root = rootDirectory(*group);

    // Hints that arrive from here on are for the next push.
    etagConflicts.takeAll();
    const std::set<std::wstring> paths = pushHints.takeAll();
    PushHints hints;
    if (scope == PushScope::Hinted)
        hints.emplace(paths.begin(), paths.end());

    keyVersionAbove = 0;
    Strategy::FolderToPush top;
    top.push_back({std::move(root), Origin::Listed});
    threadPool->post(std::make_unique<Strategy::DirectoryPushWorker>(shared_from_this(), keyVersion,
                                                                     std::move(hints), std::move(top)),
                     Strategy::directoryPriority);
    threadPool->waitJobGroup(jobGroup);
    // The next removal goes above the top folder's keys, and then renews those of the children too.
    if (const std::uint32_t above = keyVersionAbove.exchange(0); above != 0)
        renewRootKey(*group, above);
    if (const std::set<Uri> landed = firstVersions.takeAll(); !landed.empty())
        localLog->forgetListedHere({landed.begin(), landed.end()});

    if (!etagConflicts.empty())
        pull(group, false);
    for (std::wstring& path : pushRefusals.takeHintsToRetry())
        pushHints.insert(std::move(path));
    return !pushHints.empty();
}

bool SimpleController::renewRootKey(GroupInfo& group, std::uint32_t atLeast)
{
    std::optional<HalmoraError> failure;
    try {
        if (const HalmoraErrorCode error = group.renewRootKeyLocked(*this, atLeast))
            failure = HALMORA_ERROR_FROM(error);
    } catch (const std::exception&) {
        // No key version is left above those that a writer gave the top folder.
        failure = HALMORA_CURRENT_ERROR();
    }
    if (!failure)
        return true;
    HALMORA_LOG(Error, HALMORA_ERROR(HEC_SerializableKeyError)
                           .setChild(*failure)
                           .addParameter("GroupInfoUri", groupUri)
                           .addParameter("Description",
                                         "the top folder can't get a key of the version that it needs"));
    // The host hears of it at each push that is due again for it, which a log alone would leave unseen.
    const std::wstring rootPath = rootDirectory(group)->getPath();
    notifyFailure(L"Could not renew the key: ", FileType::GroupInfo, SyncActionType::Upload, rootPath);
    pushHintSignal(rootPath);
    return false;
}

/// A child's key above the Caskel's version was made past keys that a writer planted, or planted itself, and
/// a removal would not go above it.
void SimpleController::noteKeyVersion(const Util::KeyRing& keys, unsigned keyVersion)
{
    const Util::IKey* key = Util::newestFullAES256Key(keys);
    const auto version = key ? static_cast<std::uint32_t>(key->getKeyVersion()) : 0;
    if (version <= keyVersion || version - keyVersion > HighLevel::maxKeyVersionsAhead)
        return;
    for (std::uint32_t noted = keyVersionAbove; noted < version;)
        keyVersionAbove.compare_exchange_weak(noted, version);
}

/// A new Caskel's top folder goes up with it. Where the store has it and this machine hasn't synced it, the
/// Caskel is pulled first, so that the push writes the folder under an ETag: a store may take the empty ETag
/// for "no condition", and of two machines' first pushes the later would replace the earlier unseen.
void SimpleController::pullUnsyncedRoot(const std::shared_ptr<GroupInfo>& group)
{
    if (group->getOwnPermissionLocked() < FPT_Editor)
        return;
    const auto root = rootDirectory(*group);
    if (root->getMemento().hasVersion() || root->checkInCloud() != HEC_NoError)
        return;
    storeHints({{root->getUri(), unknownMarker}});
    pull(group, false);
}

void SimpleController::pushDirectory(unsigned keyVersion, PushHints hints, Strategy::FolderToPush& folder)
{
    // A directory that has vanished is the business of its parent's next pass.
    const std::wstring path = folder.front().directory->getPath();
    std::optional<LocalEntries> local = listFolder(*folder.front().directory, hints);
    if (!local || (local->contains(Strategy::rootMarkName) && isFormerHiddenFolder(path)) ||
        !mayUpload(*folder.front().directory, folder.front().origin))
        return;

    FolderPass pass(std::move(*local), std::move(hints));
    for (Strategy::DirectoryToPush& member : folder) {
        // Only the first may move the folder aside, for a name that another machine has yet to upload.
        const auto& memento = member.directory->getMemento();
        if (&member == &folder.front() ||
            ((memento.hasVersion() || localLog->isListedHere(memento.ownUri)) &&
             (member.isHeldBack || mayUpload(*member.directory, member.origin))))
            pass.passes.push_back(
                DirectoryPass{*member.directory, Listing(*member.directory, groupUri), member.isHeldBack});
        else if (!memento.hasVersion() && !localLog->isListedHere(memento.ownUri) && !pass.isUnread)
            pass.isUnread = isAwaited(memento.ownUri);
    }
    if (std::optional<HeldNames> held = heldNamesOf(pass))
        pass.answer(std::move(*held), *localLog);
    addAndDeleteChildren(pass);
    for (DirectoryPass& directory : pass.passes) {
        directory.isUploaded = !directory.isHeldBack && uploadDirectory(keyVersion, directory);
        if (pass.held) {
            for (const auto& [child, origin] : directory.selected)
                directory.keyed.insert(child.uri);
        }
    }
    for (DirectoryPass& directory : pass.passes) {
        if (directory.isUploaded)
            postChildJobs(keyVersion, pass, directory);
    }
}

/// A pull has yet to bring the object: its hint waits. One that another machine listed and never uploaded has
/// none once a pull has looked for it.
bool SimpleController::isAwaited(const Uri& uri) const
{
    return localLog->getHints().contains({uri, {}});
}

std::optional<SimpleController::LocalEntries>
SimpleController::listLocalEntries(const std::wstring& path) const
{
    auto entries = fileSystem->getChildren(path);
    // A root without even the hidden folder is the mount point of a volume that has just gone away.
    if (!entries || (entries->empty() && path == L"/"))
        return std::nullopt;

    // The hidden folder may go by any name that the volume takes for its own.
    EntryStatus hidden;
    try {
        hidden = fileSystem->getStatus(Strategy::hiddenDirName);
    } catch (const HalmoraError&) {
        return std::nullopt;
    }
    LocalEntries byName(entries->size());
    for (Strategy::DirectoryEntry& entry : *entries) {
        if (!isIgnoredName(entry.name) && !(entry.status && isKeptOut(*entry.status, hidden)))
            byName.emplace(std::move(entry.name), entry.status);
    }
    return byName;
}

/// One that an earlier build moved aside holds the trash, the mark and partial downloads, none of them the
/// user's to share. A listed one stays as the cloud has it.
bool SimpleController::isFormerHiddenFolder(const std::wstring& path) const
{
    if (path == L"/")
        return false;
    try {
        return holdsMark(path);
    } catch (const HalmoraError&) {
        return true;
    }
}

void SimpleController::addAndDeleteChildren(FolderPass& folder)
{
    for (DirectoryPass& pass : folder.passes) {
        if (!pass.isHeldBack)
            deleteMissingChildren(folder, pass);
    }

    // What no listed name reaches is new, and goes to the directory whose name the folder spells. Where
    // another directory of the folder has yet to be pulled here, its names may reach any entry: the pull
    // tells first.
    if (folder.isUnread)
        return;
    for (const auto& [name, status] : folder.local) {
        if (!canSync())
            return;
        if (isFileOrDirectory(status) && !folder.isTaken(name, *status))
            addChild(folder.passes.front(), name, *status);
    }
}

void SimpleController::deleteMissingChildren(FolderPass& folder, DirectoryPass& pass)
{
    using Kind = Place::Kind;
    std::vector<Uri> deleted;
    std::vector<LowLevel::ChangeHint> returning;
    for (const ChildEntry& child : pass.listing.children()) {
        if (pass.listing.isDeleted(child.uri)) {
            pass.drop(child);
            continue;
        }
        const Place place = folder.placeOf(child);
        // A folder's twin goes up with the child that it is pushed as, and needs its key as well.
        const bool isPushed = place.kind == Kind::Own ||
                              (place.kind == Kind::Twin && child.type == FileType::Directory) ||
                              (place.kind == Kind::Kept && folder.local.contains(child.name));
        if (isPushed) {
            if (folder.selects(child, place))
                pass.selected.emplace_back(child, Origin::Listed);
        } else if ((place.kind == Kind::Missing || place.kind == Kind::Replaced) &&
                   isUpForDeletion(pass, child, place)) {
            const Deletion deletion = deleteChild(pass.directory, child, pass.listing);
            if (deletion == Deletion::Done)
                deleted.push_back(child.uri);
            if (deletion == Deletion::Done || deletion == Deletion::NothingToDelete)
                pass.drop(child);
            else if (deletion == Deletion::Awaited && place.kind == Kind::Replaced)
                makeRoomFor(folder, pass, child, *place.entry);
        } else if (place.kind == Kind::Missing && pass.listing.hasHadVersion(child.uri)) {
            // Another name's version took its place, and has gone: its own comes back with the next pull.
            returning.push_back({child.uri, unknownMarker});
        }
    }
    markDeleted(pass.directory.getUri(), deleted);
    storeHints(returning);
}

/// On a volume that ignores letter case, the disk reaches a listed name that the folder doesn't hold when it
/// holds an entry of another spelling, and the names of one spelling that two directories of the folder list
/// reach one entry: the volume says which. Asked for only there: on a volume that heeds case, where a name
/// was deleted here.
std::optional<HeldNames> SimpleController::heldNamesOf(const FolderPass& folder) const
{
    const auto isAnswered = [&](const DirectoryPass& pass) {
        return std::ranges::all_of(pass.listing.children(), [&](const ChildEntry& child) {
            return pass.listing.isDeleted(child.uri) || folder.local.contains(child.name);
        });
    };
    if (folder.passes.size() == 1 && isAnswered(folder.passes.front()))
        return std::nullopt;

    std::vector<HeldNames::Name> names;
    for (const DirectoryPass& pass : folder.passes) {
        for (const ChildEntry& child : pass.listing.children()) {
            if (!pass.listing.isDeleted(child.uri))
                names.push_back({pass.directory.getUri(), child});
        }
    }
    return HeldNames(*fileSystem, folder.passes.front().directory.getPath(), folder.local, std::move(names));
}

/// The user can't have deleted a child that was never here, unless this machine listed it, nor one whose
/// version another name's replaced. Another machine's goes only when its name is needed and the cloud has
/// nothing of it, nor will have.
bool SimpleController::isUpForDeletion(const DirectoryPass& pass, const ChildEntry& child,
                                       const Place& place) const
{
    return pass.listing.isSynced(child) || localLog->isListedHere(child.uri) ||
           (place.kind == Place::Kind::Replaced && !pass.listing.hasHadVersion(child.uri));
}

/// The folder's entry of the other kind moves aside, as a new child for the next push. Where the child is a
/// directory that was synced here, making it again has done that already.
void SimpleController::makeRoomFor(FolderPass& folder, DirectoryPass& pass, const ChildEntry& child,
                                   const std::wstring& entry)
{
    if (!pass.listing.isSynced(child))
        setAside(pass.directory.getPath() + entry);
    folder.local.erase(entry);
}

/// On a volume that ignores letter case, the one file of several names takes the versions that the pulls of
/// all bring. Another name's version is no edit of the user's. A version pulled a moment ago has a time that
/// can't vouch for it yet, so then the content tells, and the twin's time is brought up to date.
bool SimpleController::holdsTwinsVersion(const std::wstring& path, const Place& place,
                                         const EntryStatus& status)
{
    std::optional<LocalFile> local;
    try {
        for (const auto& [twinPass, twin] : place.others) {
            const HighLevel::FileStats* stored = twinPass->listing.storedStats(twin);
            if (!stored)
                continue;
            if (looksUnchanged(status, *stored))
                return true;
            if (!local)
                local.emplace(*fileSystem, path);
            if (local->localFileStatus(stored) == LocalStatus::Same) {
                HighLevel::FileStats stats = *stored;
                if (std::exchange(stats.time, local->timeToRecord()) != local->timeToRecord())
                    localLog->saveFile(stats, twin.uri);
                return true;
            }
        }
    } catch (const HalmoraError&) {
        // The file's own push finds what the volume can't tell.
    }
    return false;
}

void SimpleController::addChild(DirectoryPass& pass, const std::wstring& name, const EntryStatus& status)
{
    const FileType type = status.kind == EntryKind::File ? FileType::File : FileType::Directory;
    if (type == FileType::File && status.size > maxFileSize) {
        HALMORA_LOG(Normal, "File size bigger than allowed, not added to directory: ", status.size);
        return;
    }

    const std::wstring path = pass.directory.getPath() + name;
    if (type == FileType::Directory && isFormerHiddenFolder(path))
        return;
    std::optional<HalmoraError> cause;
    try {
        if (pass.directory.addChild(name, type)) {
            pass.selected.push_back({{pass.directory.getChildUri(name), name, type}, Origin::JustAdded});
            return;
        }
        pushHintSignal(path);
    } catch (const HalmoraError& error) {
        cause = error;
    }

    HalmoraError failure = HALMORA_ERROR(HEC_SyncCouldntCreateChild)
                               .addParameter("RelPath", path)
                               .addParameter("GroupInfoUri", groupUri);
    HALMORA_LOG(Warning, cause ? failure.setChild(*cause) : failure);
    notifyFailure(L"Could not create child: ", type, SyncActionType::Upload, path);
}

/// A writer may have planted keys on every version that the child's fresh key could take. The child then
/// stays as the store has it, and its siblings go up without it; a member change makes room again.
bool SimpleController::giveChildKey(DirectoryKeyLockBox& directory, const ChildEntry& child,
                                    unsigned keyVersion) const
{
    try {
        directory.ensureChildKey(child.uri, keyVersion);
        return true;
    } catch (const T_DerivedHalmoraError<HEC_SerializableKeyError>& error) {
        const std::wstring path =
            directory.getPath() + child.name + (child.type == FileType::Directory ? L"/" : L"");
        HalmoraError failure = error;
        HALMORA_LOG(Error, failure.addParameter("RelPath", path).addParameter("GroupInfoUri", groupUri));
        notifyFailure(L"Could not get a fresh key: ", child.type, SyncActionType::Upload, path);
        return false;
    }
}

/// False when the children have to wait, because their keys aren't in the cloud. Leaves in the pass only the
/// children that can go up.
bool SimpleController::uploadDirectory(unsigned keyVersion, DirectoryPass& pass)
{
    DirectoryKeyLockBox& directory = pass.directory;
    std::vector<SerializableMemento> placeholders;
    std::vector<std::pair<ChildEntry, Origin>> keyed;
    for (auto& selected : pass.selected) {
        const auto& [child, origin] = selected;
        if (!giveChildKey(directory, child, keyVersion))
            continue;
        noteKeyVersion(directory.getChildMetadata(child.uri).keys, keyVersion);
        if (origin == Origin::JustAdded)
            placeholders.emplace_back(directory.getUri(), child.uri);
        keyed.push_back(std::move(selected));
    }
    pass.selected = std::move(keyed);
    if (!directory.isChanged())
        return true;
    // The children that it gained or lost may be another volume's.
    if (!isRootStillThere()) {
        pushHintSignal(directory.getPath());
        return false;
    }
    noteListedHere(directory, placeholders);

    {
        constexpr wchar_t caption[] = L"Uploading (Directory): ";
        // Such a listing is refused before anything is sent: no upload begins, and none is done.
        const bool isRefused = directory.isTooLongToUpload();
        if (!isRefused)
            notifyStart(caption, directory, SyncActionType::Upload);
        Util::ScopeGuard notification = notifyEnd(caption, directory, SyncActionType::Upload);
        notification.active = !isRefused;
        const bool isFirstVersion = !directory.getMemento().hasVersion();
        if (directory.upload(keyVersion, *this) == HEC_NoError) {
            if (isFirstVersion)
                firstVersions.insert(directory.getUri());
            localLog->saveSerializables(placeholders);
            directory.saveLocalState();
            localLog->deleteRecords(pass.dropped);
            localLog->forgetListedHere(pass.dropped);
            return true;
        }
    }
    handleErrors(directory, SyncActionType::Upload);
    if (directory.getCloudError() != HEC_SyncFileSizeTooBigWhilePushing) {
        pushHintSignal(directory.getPath());
        return false;
    }
    // A listing too long to upload stays so until the folder changes, which brings a hint of its own.
    // Meanwhile the children that the store lists under the keys that it has go up as ever.
    std::erase_if(pass.selected, [&](const auto& selected) {
        const auto& [child, origin] = selected;
        return origin == Origin::JustAdded || directory.getChildMetadata(child.uri).parentUploadPending;
    });
    return true;
}

/// Before the listing goes up, so that neither a lost answer nor a crash can make the children look like
/// another machine's.
void SimpleController::noteListedHere(const DirectoryKeyLockBox& directory,
                                      const std::vector<SerializableMemento>& added)
{
    std::vector<Uri> children;
    for (const SerializableMemento& child : added)
        children.push_back(child.ownUri);
    if (!children.empty())
        localLog->addListedHere(directory.getUri(), children);
}

void SimpleController::postChildJobs(unsigned keyVersion, FolderPass& folder, DirectoryPass& pass)
{
    const auto byName = [](const auto& a, const auto& b) { return a.first.name < b.first.name; };
    if (!std::ranges::is_sorted(pass.selected, byName))
        std::ranges::sort(pass.selected, byName);
    for (const auto& [child, origin] : pass.selected)
        postChildJob(keyVersion, folder, pass, child, origin);
}

void SimpleController::postChildJob(unsigned keyVersion, FolderPass& folder, DirectoryPass& pass,
                                    const ChildEntry& child, Origin origin)
{
    // A twin goes with the child that its entry is pushed as.
    const Place place = folder.placeOf(child);
    if (place.kind != Place::Kind::Own)
        return;
    const auto entry = folder.local.find(*place.entry);
    if (entry == folder.local.end() || !entry->second || entry->second->kind != kindOf(child.type))
        return;
    const EntryStatus& status = *entry->second;

    if (child.type == FileType::Directory) {
        Strategy::FolderToPush directories;
        directories.push_back({childDirectory(pass.directory, child, pass.listing), origin});
        bool isSynced = pass.listing.isSynced(child);
        for (const auto& [twinPass, twin] : place.others) {
            if (twin.type != FileType::Directory)
                continue;
            // One that can't go up still holds its names' entries, which are then no new children.
            const bool isHeldBack = !twinPass->isUploaded || !twinPass->keyed.contains(twin.uri);
            directories.push_back(
                {childDirectory(twinPass->directory, twin, twinPass->listing), Origin::Listed, isHeldBack});
            isSynced = isSynced && twinPass->listing.isSynced(twin);
        }
        // A hint can't have led to anything in a directory that has never been uploaded.
        PushHints hints = folder.takeHintsOf(child, place);
        if (!isSynced)
            hints.reset();
        threadPool->post(std::make_unique<Strategy::DirectoryPushWorker>(
                             shared_from_this(), keyVersion, std::move(hints), std::move(directories)),
                         Strategy::directoryPriority);
    } else if (const auto* stored = pass.listing.storedStats(child);
               (!stored || !looksUnchanged(status, *stored)) &&
               !holdsTwinsVersion(pass.directory.getPath() + *place.entry, place, status)) {
        threadPool->post(std::make_unique<Strategy::FilePushWorker>(
                             shared_from_this(), keyVersion,
                             pass.directory.openChildFileByUri(child.uri, pass.listing.records()), origin),
                         Strategy::filePriority);
    }
}

} // namespace Halmora::Simple
