#include "HighLevel/GroupInfo.h"
#include "Sync/Engine/HeldNames.h"
#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Sync/Engine/Workers.h"
#include "Util/Logging.h"

#include <algorithm>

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

/// One directory, on its way from what the local log has to what the folder holds.
struct SimpleController::DirectoryPass {
    /// Null unless the folder has the child, and has it as the kind that it is listed as.
    const EntryStatus* localEntryOf(const ChildEntry& child) const
    {
        const auto spelt = otherSpellings.find(child.name);
        const auto found = local.find(spelt == otherSpellings.end() ? child.name : spelt->second);
        const bool matches =
            found != local.end() && found->second && found->second->kind == kindOf(child.type);
        return matches ? &*found->second : nullptr;
    }

    bool isSpeltOtherwise(const std::wstring& localName) const
    {
        return std::ranges::any_of(otherSpellings,
                                   [&](const auto& spelt) { return spelt.second == localName; });
    }

    bool selects(const ChildEntry& child) const
    {
        const auto spelt = otherSpellings.find(child.name);
        return hints.selects(child.name) || (spelt != otherSpellings.end() && hints.selects(spelt->second));
    }

    PushHints takeHintsOf(const ChildEntry& child)
    {
        PushHints own = hints.takeHintsOf(child.name);
        if (const auto spelt = otherSpellings.find(child.name); own && spelt != otherSpellings.end()) {
            const PushHints more = hints.takeHintsOf(spelt->second);
            own->insert(own->end(), more->begin(), more->end());
        }
        return own;
    }

    bool isReplacedByOtherKind(const ChildEntry& child) const
    {
        const auto found = local.find(child.name);
        return found != local.end() && isFileOrDirectory(found->second) && !localEntryOf(child);
    }

    /// What couldn't be examined isn't missing, and neither is what a link has taken the place of.
    bool isMissing(const ChildEntry& child) const
    {
        return !local.contains(child.name) || isReplacedByOtherKind(child);
    }

    void drop(const ChildEntry& child)
    {
        directory.removeChild(child.name);
        dropped.push_back(child.uri);
    }

    DirectoryKeyLockBox& directory;
    const Listing listing;
    /// Without what has moved aside.
    LocalEntries local;
    Strategy::HintsByChild<std::wstring> hints;

    /// The listed children that stay and that the hints lead to, and all that were added.
    std::vector<std::pair<ChildEntry, Origin>> selected = {};
    std::vector<Uri> dropped = {};
    /// By listed name, the local entry that holds the child under another spelling.
    std::map<std::wstring, std::wstring> otherSpellings = {};
    /// By the listed name that the folder's entry is pushed for, the other children that the volume holds in
    /// the same entry.
    std::multimap<std::wstring, ChildEntry> twins = {};
};

bool SimpleController::push(std::shared_ptr<GroupInfo> group)
{
    return canSync() && push(group, PushScope::Everything);
}

bool SimpleController::pushPendingHints(std::shared_ptr<GroupInfo> group)
{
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
    threadPool->post(std::make_unique<Strategy::DirectoryPushWorker>(
                         shared_from_this(), keyVersion, std::move(hints), std::move(root), Origin::Listed),
                     Strategy::directoryPriority);
    threadPool->waitJobGroup(jobGroup);
    // The next removal goes above the top folder's keys, and then renews those of the children too.
    if (const std::uint32_t above = keyVersionAbove.exchange(0); above != 0)
        renewRootKey(*group, above);
    if (const std::set<Uri> landed = firstVersions.takeAll(); !landed.empty())
        localLog->forgetListedHere({landed.begin(), landed.end()});

    if (!etagConflicts.empty())
        pull(group, false);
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

void SimpleController::pushDirectory(unsigned keyVersion, PushHints hints, DirectoryKeyLockBox& directory,
                                     Origin origin)
{
    // A directory that has vanished is the business of its parent's next pass.
    std::optional<LocalEntries> local = listLocalEntries(directory.getPath());
    if (!local || (local->contains(Strategy::rootMarkName) && isFormerHiddenFolder(directory.getPath())) ||
        !mayUpload(directory, origin))
        return;

    DirectoryPass pass{directory, Listing(directory, groupUri), std::move(*local),
                       Strategy::HintsByChild<std::wstring>(std::move(hints))};
    addAndDeleteChildren(pass);
    if (uploadDirectory(keyVersion, pass))
        postChildJobs(keyVersion, pass);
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

void SimpleController::addAndDeleteChildren(DirectoryPass& pass)
{
    deleteMissingChildren(pass);

    for (const auto& [name, status] : pass.local) {
        if (!canSync())
            return;
        const bool isListed = isFileOrDirectory(status) && pass.directory.hasChildNamed(name) &&
                              kindOf(pass.directory.getChildMetadataByName(name).type) == status->kind;
        if (isFileOrDirectory(status) && !isListed && !pass.isSpeltOtherwise(name))
            addChild(pass, name, *status);
    }
}

void SimpleController::deleteMissingChildren(DirectoryPass& pass)
{
    std::vector<Uri> deleted;
    // Asked for only where the folder lacks a listed name: on a volume that heeds case, a name deleted here.
    std::optional<HeldNames> held;
    for (const ChildEntry& child : pass.listing.children()) {
        if (pass.listing.isDeleted(child.uri)) {
            pass.drop(child);
            continue;
        }
        OtherSpelling spelling;
        if (!pass.local.contains(child.name)) {
            if (!held)
                held.emplace(heldNamesOf(pass));
            spelling = findOtherSpelling(*held, child);
        }
        if (spelling.entry)
            pass.otherSpellings.emplace(child.name, *spelling.entry);
        if (spelling.twin)
            pass.twins.emplace(*spelling.twin, child);
        if (!pass.isMissing(child) || spelling.entry) {
            if (pass.selects(child))
                pass.selected.emplace_back(child, Origin::Listed);
        } else if (isUpForDeletion(pass, child) && !spelling.isReached) {
            const Deletion deletion = deleteChild(pass.directory, child, pass.listing);
            if (deletion == Deletion::Done)
                deleted.push_back(child.uri);
            if (deletion == Deletion::Done || deletion == Deletion::NothingToDelete)
                pass.drop(child);
            else if (deletion == Deletion::Awaited && pass.isReplacedByOtherKind(child))
                makeRoomFor(pass, child);
        }
    }
    markDeleted(pass.directory.getUri(), deleted);
}

HeldNames SimpleController::heldNamesOf(const DirectoryPass& pass) const
{
    std::vector<HeldNames::Name> names;
    for (const ChildEntry& child : pass.listing.children()) {
        if (!pass.listing.isDeleted(child.uri))
            names.push_back({pass.directory.getUri(), child});
    }
    return HeldNames(*fileSystem, pass.directory.getPath(), pass.local, std::move(names));
}

/// The user can't have deleted a child that was never here, unless this machine listed it. Another machine's
/// goes only when its name is needed and the cloud has nothing of it, nor will have.
bool SimpleController::isUpForDeletion(const DirectoryPass& pass, const ChildEntry& child) const
{
    return pass.listing.isSynced(child) || pass.isReplacedByOtherKind(child) ||
           localLog->isListedHere(child.uri);
}

/// The folder's entry of the other kind moves aside, as a new child for the next push. Where the child is a
/// directory that was synced here, making it again has done that already.
void SimpleController::makeRoomFor(DirectoryPass& pass, const ChildEntry& child)
{
    if (!pass.listing.isSynced(child))
        setAside(pass.directory.getPath() + child.name);
    pass.local.erase(child.name);
}

/// On a volume that ignores letter case, the disk reaches a listed name that the folder doesn't hold when it
/// holds an entry of another spelling. Where that spelling is listed too, or another listed name comes first
/// to the entry, the volume holds one file for those names, and the child's is no deletion of the user's.
/// Otherwise the entry is this child, whatever case the user gives it here: the Caskel keeps the name, since
/// no case-only rename can be told from a folder whose names never took the listing's case.
SimpleController::OtherSpelling SimpleController::findOtherSpelling(const HeldNames& held,
                                                                    const ChildEntry& child)
{
    switch (held.reachOf(child.uri)) {
    case HeldNames::Reach::Nothing: return {};
    case HeldNames::Reach::Unknown: return {.isReached = true};
    case HeldNames::Reach::Entry: break;
    }
    // Of the names that reach the entry, only those stay that the store hasn't deleted.
    const auto& [entry, status] = *held.entryOf(child.uri);
    const std::vector<const HeldNames::Name*> names = held.namesAt(entry);
    if (std::ranges::any_of(
            names, [&entry = entry](const HeldNames::Name* name) { return name->child.name == entry; }))
        return {.isReached = true, .twin = entry};
    if (status->kind != kindOf(child.type))
        return {.isReached = true};

    const auto first = std::ranges::find_if(
        names, [&](const HeldNames::Name* name) { return name->child.type == child.type; });
    if ((*first)->child.uri == child.uri)
        return {.isReached = true, .entry = entry};
    return {.isReached = true, .twin = (*first)->child.name};
}

/// On a volume that ignores letter case, the one file of several names takes the versions that the pulls of
/// all bring. Another name's version is no edit of the user's.
bool SimpleController::holdsTwinsVersion(const DirectoryPass& pass, const ChildEntry& child,
                                         const EntryStatus& status)
{
    const auto [first, last] = pass.twins.equal_range(child.name);
    return std::any_of(first, last, [&](const auto& twin) {
        const HighLevel::FileStats* stored = pass.listing.storedStats(twin.second);
        return stored && looksUnchanged(status, *stored);
    });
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

void SimpleController::postChildJobs(unsigned keyVersion, DirectoryPass& pass)
{
    const auto byName = [](const auto& a, const auto& b) { return a.first.name < b.first.name; };
    if (!std::ranges::is_sorted(pass.selected, byName))
        std::ranges::sort(pass.selected, byName);
    for (const auto& [child, origin] : pass.selected)
        postChildJob(keyVersion, pass, child, origin);
}

void SimpleController::postChildJob(unsigned keyVersion, DirectoryPass& pass, const ChildEntry& child,
                                    Origin origin)
{
    const EntryStatus* status = pass.localEntryOf(child);
    if (!status)
        return;

    if (child.type == FileType::Directory) {
        // A hint can't have led to anything in a directory that has never been uploaded.
        PushHints hints = pass.listing.isSynced(child) ? pass.takeHintsOf(child) : std::nullopt;
        threadPool->post(std::make_unique<Strategy::DirectoryPushWorker>(
                             shared_from_this(), keyVersion, std::move(hints),
                             childDirectory(pass.directory, child, pass.listing), origin),
                         Strategy::directoryPriority);
    } else if (const auto* stored = pass.listing.storedStats(child);
               (!stored || !looksUnchanged(*status, *stored)) && !holdsTwinsVersion(pass, child, *status)) {
        threadPool->post(std::make_unique<Strategy::FilePushWorker>(
                             shared_from_this(), keyVersion,
                             pass.directory.openChildFileByUri(child.uri, pass.listing.records()), origin),
                         Strategy::filePriority);
    }
}

} // namespace Halmora::Simple
