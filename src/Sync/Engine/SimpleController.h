#pragma once

#include "HighLevel/Directory.h"
#include "HighLevel/ILocalLog.h"
#include "Sync/AController.h"
#include "Sync/Disk/IFileSystem.h"
#include "Sync/Engine/HeldNames.h"
#include "Sync/Engine/Listing.h"
#include "Sync/Engine/LockedSet.h"
#include "Sync/Engine/Refusals.h"
#include "Util/ScopeGuard.h"
#include "Util/Threads/IThreadPool.h"

#include <atomic>
#include <unordered_map>

namespace Halmora::Simple {

class LocalFile;

/// Larger files are neither added to a directory nor uploaded.
inline constexpr std::uint64_t maxFileSize = 0x6000'0000;

/// Empty for a value that is no enumerator.
std::wstring syncActionName(SyncActionType action);

/// The sync engine. A push or pull walks the tree from its root, with one job for each directory and one for
/// each file that needs it. Three rules keep the user's files safe:
///
/// - The cloud is only ever changed under the ETag of a version that this machine has had in its folder.
/// - A local file is replaced or trashed only when its digest shows that it holds that version.
/// - The local log hears of a step after it has been taken. A directory's stored listing is always one
///   that the cloud has held, and a hint waits until its object has been dealt with.
///
/// So whatever is interrupted is done again, and a doubt ends in a conflict copy.
class SimpleController final : public Strategy::AController,
                               public std::enable_shared_from_this<SimpleController> {
public:
    using DirectoryKeyLockBox = HighLevel::DirectoryKeyLockBox;
    using GroupInfo = HighLevel::GroupInfo;
    using HighLevelFile = HighLevel::HighLevelFile;
    using Origin = Strategy::Origin;

    /// It has to be owned by a shared pointer. No push takes anything of `privateFolder`, wherever it shows
    /// up below the root: that is where the profile keeps the keys.
    SimpleController(Uri groupUri, std::unique_ptr<Strategy::IFileSystem> fileSystem,
                     std::shared_ptr<HighLevel::ILocalLog> localLog,
                     std::shared_ptr<Util::IThreadPool> threadPool,
                     std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem,
                     std::wstring privateFolder = {});

    bool push(std::shared_ptr<GroupInfo> group) override;
    bool pushPendingHints(std::shared_ptr<GroupInfo> group) override;
    bool pull(std::shared_ptr<GroupInfo> group, bool takeSyncMutex = true) override;

    int getJobGroup() const override { return jobGroup; }
    void pushDirectory(unsigned keyVersion, Strategy::PushHints hints,
                       Strategy::FolderToPush& folder) override;
    void pushFile(unsigned keyVersion, HighLevelFile& file, Origin origin) override;
    void pullDir(Strategy::PullHints hints, DirectoryKeyLockBox& directory,
                 std::shared_ptr<Strategy::IUnknownUriProvider> unknownUris) override;
    void pullFile(HighLevelFile& file, const Strategy::SyncHint& hint) override;

    /// Logs and notifies the object's cloud error, and leaves the hint that will put it right.
    void handleErrors(const HighLevel::Serializable& object, SyncActionType action);

    /// Forgets all that has been synced, so that the next pull starts from nothing.
    void resetLocalLog();
    /// Deletes, when the root is this Caskel's, what killed pulls have left: their downloads in the hidden
    /// folder, and the copies that they made of those between volumes. The store has all that these hold.
    /// Only for a controller that has not pulled yet: the downloads of a running pull are there too.
    void removeLeftovers();
    /// Returns when no push or pull is running. After `canSyncFlag` was cleared, none will write again.
    void waitUntilIdle();

    /// What the disk, or the volume for a name, can refuse.
    enum class Refusal {
        Read,
        Listing,
        Write,
        Name
    };

private:
    using ChildEntry = HighLevel::ChildEntry;
    using ChangeHints = std::set<LowLevel::ChangeHint>;
    using Serializable = HighLevel::Serializable;

    // SimpleController.cpp
    void checkRoot(const GroupInfo& group);
    bool isRootStillThere() const;
    void lookUpPrivateFolder();
    /// One descent to the path: what `getStatusesOnTheWay` gives, or nothing where the disk refused the look.
    std::optional<std::vector<Strategy::EntryStatus>> lookOnTheWay(const std::wstring& relPath) const;
    /// Whether the path leads to or through the hidden folder, or to anything of the private folder. False
    /// for a path that can't be looked at: what would write there fails alike.
    bool isOffLimits(const std::wstring& relPath) const;
    /// The same, from what one descent to the path saw on its way.
    bool isOffLimits(const std::vector<Strategy::EntryStatus>& onTheWay) const;
    /// Whether what was looked at is the hidden folder, as `hidden` shows it, or of the private folder.
    bool isKeptOut(const Strategy::EntryStatus& status, const Strategy::EntryStatus& hidden) const;
    bool createLocalDirectory(const DirectoryKeyLockBox& directory);
    bool isBlockedOnTheWayTo(const std::wstring& path) const;
    /// The same, from what one descent to the path saw on its way.
    static bool isBlockedOnTheWayTo(const std::vector<Strategy::EntryStatus>& onTheWay);
    static std::unique_ptr<DirectoryKeyLockBox> rootDirectory(const GroupInfo& group);
    static std::unique_ptr<DirectoryKeyLockBox>
    childDirectory(const DirectoryKeyLockBox& parent, const ChildEntry& child, const Listing& listing);
    [[nodiscard]] Util::ScopeGuard enterState(Strategy::ControllerState state);
    void addToPushHintsCB(const std::wstring& relPath);
    void addToPullHintsCB(const Uri& uri);
    void addToEtagConflictHintsCB(const Strategy::ComplexHint& hint);

    // Reports.cpp
    void hintRetry(const Serializable& object, SyncActionType action);
    void hintConflict(const Serializable& object, SyncActionType action);
    void giveUpDownload(const Serializable& object, SyncActionType action);
    void notifyStart(const std::wstring& caption, const Serializable& object, SyncActionType action) const;
    /// Notifies the start of a transfer now, and its end when the guard goes.
    [[nodiscard]] Util::ScopeGuard notifyTransfer(const std::wstring& caption, const Serializable& object,
                                                  SyncActionType action) const;
    [[nodiscard]] Util::ScopeGuard notifyEnd(const std::wstring& caption, const Serializable& object,
                                             SyncActionType action) const;
    void notifyFailure(const std::wstring& caption, FileType type, SyncActionType action,
                       const std::wstring& path) const;

    // Refused.cpp
    using LocalEntries = HeldNames::LocalEntries;

    DiskLooks lookAt(const std::vector<std::wstring>& paths) const;
    RefusalWitness pushWitness(const std::wstring& path) const;
    /// Looks at the object's path and its parent, and at `alsoAt`.
    RefusalWitness pullWitness(const Serializable& object, const std::wstring& version,
                               std::vector<std::wstring> alsoAt = {}) const;
    /// What the push was refused, and what the pull was: one object may be refused both, for different
    /// versions, and neither is news to the other.
    Refusals& refusalsOf(SyncActionType action);
    /// Whether a refusal of the push or the pull stands for this version of the object, as
    /// `Refusals::stands`.
    bool isRefused(const Serializable& object, SyncActionType action, const std::wstring& version,
                   std::vector<std::wstring>* taken = nullptr);
    /// Logs and reports it where it is news, and remembers it with the push hints that wait for it.
    void refuse(const Serializable& object, Refusal refusal, const RefusalWitness& witness,
                SyncActionType action, std::vector<std::wstring> hints = {}, bool blocksBelow = false);
    /// Why a file or folder can't be made at the path: a name that the volume can't hold, or else a write.
    Refusal refusalOfMaking(const std::wstring& path);
    /// Asked before any byte of the file is downloaded, of what was `seen` at its path: nothing where the
    /// disk refused the look.
    std::optional<Refusal> refusalOfPlace(const HighLevelFile& file,
                                          const std::optional<Strategy::EntryStatus>& seen);
    bool hasHintsToRetry() const;
    bool isBelowRefusal(const Uri& object) const;
    /// For a directory whose listing has left children that are still on the disk, and can't go: the listing
    /// waits for a change of what the disk shows of them.
    void refuseDepartures(const DirectoryKeyLockBox& directory, const std::wstring& version,
                          const std::vector<ChildEntry>& leaving);
    /// For a file whose folder couldn't be listed.
    void refuseUnlistedParent(const HighLevelFile& file, const std::wstring& version);
    /// For a directory whose folder couldn't be made.
    void refuseDirectory(const DirectoryKeyLockBox& directory, const std::wstring& version);
    /// Tells the user of the names in a new listing that no folder can hold, so that it isn't here.
    void reportRefusedNames(const DirectoryKeyLockBox& directory, const Listing& listing) const;
    /// The version that a directory's own hint announces.
    static std::wstring versionOf(const Strategy::PullHints& hints);
    /// Nothing where the folder is gone, or the disk refuses to list it: then the hints wait with the
    /// refusal.
    std::optional<LocalEntries> listFolder(const DirectoryKeyLockBox& directory,
                                           const Strategy::PushHints& hints);

    // Push.cpp
    enum class PushScope {
        Everything,
        Hinted
    };
    struct DirectoryPass;
    struct Place;
    struct FolderPass;

    bool push(const std::shared_ptr<GroupInfo>& group, PushScope scope);
    void pullUnsyncedRoot(const std::shared_ptr<GroupInfo>& group);
    /// False, logged, reported to the host and hinted again, where the top folder can't get a key of the
    /// Caskel's version, or of `atLeast`.
    bool renewRootKey(GroupInfo& group, std::uint32_t atLeast = 0);
    void noteKeyVersion(const Util::KeyRing& keys, unsigned keyVersion);
    bool giveChildKey(DirectoryKeyLockBox& directory, const ChildEntry& child, unsigned keyVersion) const;
    bool isAwaited(const Uri& uri) const;
    /// Without the ignored names and the private folder.
    std::optional<LocalEntries> listLocalEntries(const std::wstring& path) const;
    bool isFormerHiddenFolder(const std::wstring& path) const;
    void addAndDeleteChildren(FolderPass& folder);
    void deleteMissingChildren(FolderPass& folder, DirectoryPass& pass);
    bool isUpForDeletion(const DirectoryPass& pass, const ChildEntry& child, const Place& place) const;
    void makeRoomFor(FolderPass& folder, DirectoryPass& pass, const ChildEntry& child,
                     const std::wstring& entry);
    /// Null where every listed name is one that the folder lists too, and so reaches an entry of its own.
    std::optional<HeldNames> heldNamesOf(const FolderPass& folder) const;
    bool holdsTwinsVersion(const std::wstring& path, const Place& place, const Strategy::EntryStatus& status);
    void addChild(DirectoryPass& pass, const std::wstring& name, const Strategy::EntryStatus& status);
    bool uploadDirectory(unsigned keyVersion, DirectoryPass& pass);
    void noteListedHere(const DirectoryKeyLockBox& directory,
                        const std::vector<HighLevel::SerializableMemento>& added);
    void postChildJobs(unsigned keyVersion, FolderPass& folder, DirectoryPass& pass);
    void postChildJob(unsigned keyVersion, FolderPass& folder, DirectoryPass& pass, const ChildEntry& child,
                      Origin origin);

    // PushFile.cpp
    bool mayUpload(Serializable& object, Origin origin);
    void setAside(const std::wstring& path);
    bool fitsLimits(std::uint64_t size);
    void uploadLocalFile(unsigned keyVersion, HighLevelFile& file, LocalFile& local);

    // PushDelete.cpp
    enum class Deletion {
        Done,
        /// The cloud has no version of the child, and none will come.
        NothingToDelete,
        /// The cloud has no version of the child yet, and another machine may be uploading its first.
        Awaited,
        Refused
    };

    Deletion deleteChild(const DirectoryKeyLockBox& parent, const ChildEntry& child, const Listing& listing);
    Deletion checkUnsyncedChild(Serializable& child);
    Deletion syncDelete(DirectoryKeyLockBox& directory);
    bool syncDeleteFile(HighLevelFile& file);
    bool deleteObject(const std::wstring& caption, Serializable& object);
    void markDeleted(const Uri& parent, const std::vector<Uri>& children);
    void raiseConflictWithUnseen(Serializable& object, SyncActionType action);

    // Pull.cpp
    struct Changes;

    void hintEtagConflicts();
    std::optional<Changes> fetchChanges();
    void storeHints(const std::vector<LowLevel::ChangeHint>& hints);
    void walkHints(const GroupInfo& group, const ChangeHints& hints, bool wholeTree);
    void markHandledHints();
    void forgetFolderViews();

    // PullDirectory.cpp
    enum class LocalDirectory {
        Synced,
        NeverSynced,
        /// Synced once, but a link or the like has taken its place.
        Displaced,
        /// Its place is a file that a listed name of a file reaches: the folder can't be made there.
        Held
    };

    LocalDirectory examineLocalDirectory(const DirectoryKeyLockBox& directory);
    void leaveToFile(const DirectoryKeyLockBox& directory);
    DownloadResult downloadDirectory(DirectoryKeyLockBox& directory);
    bool handleDirectoryResult(DirectoryKeyLockBox& directory, DownloadResult result);
    std::optional<Listing> acceptListing(DirectoryKeyLockBox& directory, std::vector<ChildEntry> oldChildren,
                                         LocalDirectory local, const std::wstring& version);
    void addHintsForNewChildren(const DirectoryKeyLockBox& directory, const Listing& listing);
    void reportMissingDirectory(const DirectoryKeyLockBox& directory) const;
    void pullChildren(const DirectoryKeyLockBox& directory, const Listing& listing,
                      Strategy::HintsByChild<Strategy::SyncHint>& hints,
                      const std::shared_ptr<Strategy::IUnknownUriProvider>& unknownUris);

    // PullForget.cpp
    /// A directory whose names a folder holds.
    struct Lister;
    struct Folder;
    struct DeletionView;
    enum class Holding {
        Free,
        /// A name that stays reaches the local entry.
        Held,
        Unknown
    };

    bool forgetMissingEntries(const DirectoryKeyLockBox& directory, std::vector<ChildEntry> missing);
    /// Keeps the local entries that a name of the folder that stays reaches; without a folder, none stays.
    bool forgetEntries(const DirectoryKeyLockBox& directory, std::vector<ChildEntry> missing,
                       const Folder* folder);
    /// With the view, which tells what the pull has done to the folder's names since it looked.
    Holding holdingOf(const Folder& folder, const ChildEntry& child, const std::set<Uri>& leaving,
                      const DeletionView* view = nullptr);
    Holding holdingOfDeleted(const Serializable& object, FileType type);
    DeletionView* deletionViewOf(const Serializable& object);
    bool stillShows(const DeletionView& view, const Serializable& object) const;
    void noteForgotten(const Serializable& object);
    void notePlaced(const HighLevelFile& file, bool isPlaced);
    /// The views in which the directory lists names, which its folder no longer shows as they were.
    void forgetDeletionViewsOf(const Uri& directory);
    void forgetDeletionViewsBelow(const DirectoryKeyLockBox& directory);
    /// The views that show the folder at the path, which a directory new to this machine now shares.
    void forgetDeletionViewsOfFolder(const std::wstring& path);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> folderIdentity(const std::wstring& path) const;
    std::unique_ptr<const Folder> folderOf(const DirectoryKeyLockBox& directory,
                                           const std::vector<ChildEntry>& leaving);
    /// Clears `isKnown` where the volume can't tell.
    std::vector<Lister> twinsOf(const DirectoryKeyLockBox& directory, bool& isKnown);
    std::shared_ptr<const Folder> viewOf(const Uri& directory, const std::wstring& path);
    std::unique_ptr<DirectoryKeyLockBox> storedDirectory(const Uri& uri, const std::wstring& path) const;
    Listing syncableListing(const DirectoryKeyLockBox& directory) const;
    /// For a directory whose folder a name that stays holds; false where something that should go stays.
    bool forgetHeldDirectory(const DirectoryKeyLockBox& directory);
    bool forgetHeldEntry(const DirectoryKeyLockBox& parent, const ChildEntry& child, const Listing& listing);
    std::unique_ptr<DirectoryKeyLockBox> storedChild(const DirectoryKeyLockBox& parent,
                                                     const ChildEntry& child, const Listing& listing) const;
    bool forgetEntry(const DirectoryKeyLockBox& parent, const ChildEntry& child, const Listing& listing);
    bool removeLocalFile(const std::wstring& path, const HighLevel::FileStats* stored);
    bool removeLocalDirectory(const DirectoryKeyLockBox& directory);
    /// What stands where a pulled object belongs, by what the volume holds for the names of its folder.
    enum class Standing {
        /// An edit, what a name of another kind had that no listed name of its kind holds, or what the volume
        /// can't tell: it moves aside.
        InTheWay,
        /// The version of a listed name of the same kind that reaches the entry, as this machine synced it:
        /// no edit, so it is replaced in place.
        Synced,
        /// An entry of the other kind that a listed name of that kind reaches: it stays as the push leaves
        /// it, and the object isn't placed.
        Held
    };

    /// For an object whose place is taken by something other than its own synced version; `local` for a file.
    /// For `Synced`, adds the other names whose versions the placing takes out of the folder. Under the tree
    /// mutex.
    Standing standingOf(const Serializable& object, FileType type, LocalFile* local,
                        std::vector<Uri>* displaced = nullptr);
    /// Whether a file that a listed name of a file reaches stands where the directory's folder belongs. Under
    /// the tree mutex.
    bool isHeldByFile(const DirectoryKeyLockBox& directory);
    /// Asked only where a file stands in the place of the object's folder.
    bool isParentHeldByFile(const Serializable& object);
    std::unique_ptr<DirectoryKeyLockBox> storedParentOf(const Serializable& object) const;

    // PullFile.cpp
    enum class Fetch {
        Done,
        Failed,
        Refused,
        /// The download is whole, and couldn't be moved into place: that has been reported.
        NotPlaced,
        /// The cloud has deleted the file, and the local one couldn't be read to tell whether it holds an
        /// edit.
        Kept,
        /// The cloud has deleted the file, and its folder couldn't be listed to tell whether another name
        /// holds it.
        Unlisted
    };

    /// `seen` is the look at the file's path before the download.
    bool fetchFile(HighLevelFile& file, const std::wstring& version,
                   const std::optional<Strategy::EntryStatus>& seen);
    Fetch fetchFileInto(HighLevelFile& file, const Strategy::EntryStatus& seen);
    /// Where the place was empty before the download, nothing there is taken for the cloud's version.
    DownloadResult downloadFileToTemp(HighLevelFile& file, const std::wstring& tempPath, bool wasPlaceEmpty);
    bool placeFile(HighLevelFile& file, const std::wstring& tempPath, const HighLevel::FileStats* stored);
    /// Under the tree mutex. `toFolder` is what a descent to the path's folder saw on its way.
    HalmoraErrorCode moveIntoPlace(const std::wstring& tempPath, const std::wstring& path,
                                   const Strategy::EntryStatus& seen, bool keepAsConflictCopy,
                                   const std::vector<Strategy::EntryStatus>& toFolder);
    static void recordAsSynced(HighLevelFile& file, const LocalFile& local);

    const std::shared_ptr<Util::IThreadPool> threadPool;
    const int jobGroup;
    const std::wstring privateFolder;
    /// The identities of the private folder and all in it, whatever names a bind mount gives them, and of
    /// what a mount below the root brings from it. Looked up anew by each push and pull before its jobs
    /// start, since files there are made again; the jobs only read them.
    std::set<std::pair<std::uint64_t, std::uint64_t>> privateEntries;

    Refusals pushRefusals;
    Refusals pullRefusals;
    LockedSet<std::wstring> pushHints;
    LockedSet<Uri> pullHints;
    LockedSet<Strategy::ComplexHint> etagConflicts;
    /// The objects that have had their first versions from this push, to be taken out of the local log's
    /// children listed here when it ends.
    LockedSet<Uri> firstVersions;
    /// The newest version above the push's of the keys that this push writes children under; 0 for none.
    std::atomic<std::uint32_t> keyVersionAbove{0};
    /// Hints that have been dealt with, gathered to be marked in one commit. Dealing with one twice is
    /// harmless.
    LockedSet<Uri> handledHints;
    /// Held by a pull's jobs while they move things in the folder or give objects their place in the local
    /// log.
    std::mutex treeMutex;
    /// Held while a name is probed: two jobs that probe one name, or two spellings that the volume takes for
    /// one, would otherwise remove each other's probe and leave their own behind.
    std::mutex probeMutex;
    /// What the volume holds in each folder above one that a pull takes entries out of, looked at once in a
    /// pull; null where the local log has no such directory. Guarded by the tree mutex.
    std::map<Uri, std::shared_ptr<const Folder>> folderViews;
    /// By the directory that lists the objects that the store reports deleted one by one, the one look at
    /// its folder that the pull takes for all of them. Guarded by the tree mutex.
    std::map<Uri, std::shared_ptr<DeletionView>> deletionViews;
    /// The same views, by each directory that lists names in their folders.
    std::multimap<Uri, std::shared_ptr<DeletionView>> deletionViewsByLister;
};

/// Builds the controller of a mounted folder, on the local log in `logDir`, and clears what killed pulls have
/// left in the folder. The folder needn't be there now, and isn't created.
std::shared_ptr<SimpleController>
createController(const Uri& groupUri, const std::wstring& logDir, const std::wstring& rootPath,
                 const std::wstring& privateFolder, std::shared_ptr<Util::IThreadPool> threadPool,
                 std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);

} // namespace Halmora::Simple
