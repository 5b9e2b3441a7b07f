#pragma once

#include "Sync/Disk/EntryStatus.h"
#include "Sync/Engine/Hints.h"
#include "Util/CanSyncProvider.h"
#include "Util/Event.h"
#include "Util/NotCopyable.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Halmora {
namespace HighLevel {
class DirectoryKeyLockBox;
class GroupInfo;
class HighLevelFile;
class ILocalLog;
} // namespace HighLevel
namespace LowLevel {
class ILowLevelFileSystem;
}
} // namespace Halmora

namespace Halmora::Strategy {

class IFileSystem;

enum class ControllerState {
    Idle = 1,
    CheckingForChanges = 2,
    Downloading = 3,
    Pushing = 4
};

/// How an object that is to be pushed came into its directory.
enum class Origin {
    /// This very push has added it, so the cloud has no version of it.
    JustAdded,
    Listed
};

/// A directory that a push visits, and how it came into its parent.
struct DirectoryToPush {
    std::unique_ptr<HighLevel::DirectoryKeyLockBox> directory;
    Origin origin;
    /// Its key or its parent's listing isn't in the cloud: it only tells which entries of the folder its
    /// children's names reach, and waits for the next push.
    bool isHeldBack = false;
};

/// The directories whose names reach one folder on the disk; the first is the one that takes the folder's new
/// entries. On a volume that heeds case there is one.
using FolderToPush = std::vector<DirectoryToPush>;

/// Keeps one mounted folder and one Caskel alike. The local profile owns it, and the jobs of a running push
/// or pull share it. Any thread may call any member; pushes and pulls take turns, and block until their jobs
/// are done. Clearing `canSyncFlag` stops them for good.
///
/// What fails for one object is logged and notified, and the others go on. A push or pull throws only when it
/// can't run at all: `HEC_SyncRootDirectoryDoesntExist`, or an error of the local log.
class AController : public SettableCanSyncProvider, Util::NotCopyable {
public:
    ~AController() override;

    /// Uploads every local change. True when another push is due, which a hinted one will do.
    virtual bool push(std::shared_ptr<HighLevel::GroupInfo> group) = 0;
    /// The same for the hinted paths only; false when there are none.
    virtual bool pushPendingHints(std::shared_ptr<HighLevel::GroupInfo> group) = 0;
    /// Downloads the cloud's changes. True when another pull is due. Only a push, which holds the sync mutex
    /// already, passes false.
    virtual bool pull(std::shared_ptr<HighLevel::GroupInfo> group, bool takeSyncMutex = true) = 0;

    const Uri& getGroupUri() const { return groupUri; }
    ControllerState getState() const { return state; }

    /// False unless the folder carries the hidden folder, which only mounting makes, and that doesn't name
    /// another Caskel. Whatever else the folder holds, without it the folder is the bare mount point of a
    /// volume that is away, or a stranger's. Throws when it can't tell.
    bool rootExists() const;
    /// Makes the hidden folder, which mounting has made, name this Caskel and say that a mount of the profile
    /// that `holder` names holds it. Throws `HEC_LFSFileAccessError`.
    void markRoot(const std::string& holder);
    /// Makes a mount whose folder has the mark alone, or a hold that names no profile, as an earlier version
    /// wrote them, hold its folder for `holder`. Throws when it can't.
    void renewHold(const std::string& holder);

    /// What a folder's hold says: the Uri text of the Caskel that its mark names, and the profile whose mount
    /// holds it, which is empty where an earlier version wrote the hold.
    struct Hold {
        std::wstring caskel;
        std::string holder;
    };
    /// Nothing for a folder that no mount holds, or whose mark predates holding. Throws when it can't tell.
    static std::optional<Hold> holdOf(const IFileSystem& root);

    enum class Release {
        /// No hold of the Caskel's mount for this profile stands any more.
        Done,
        /// The folder or its hidden folder is missing, so it may come back with the hold.
        Away,
        /// The folder names another Caskel, or another profile's mount holds it.
        NotOurs
    };
    /// Lets other Caskels have the folder of a mount of `group` that has ended. Throws when it can't.
    static Release releaseHold(IFileSystem& root, const Uri& group, const std::string& holder);

    /// Whether the folder holds the mark of a Caskel of this service, and so is a hidden folder under another
    /// name. A user's own file of the mark's name holds anything else. Throws when it can't tell.
    bool holdsMark(const std::wstring& folder) const;
    /// The same for a folder of any file system, with a Caskel of the service of `like`.
    static bool holdsMarkLike(const IFileSystem& fileSystem, const std::wstring& folder, const Uri& like);

    // The jobs of the thread pool.
    virtual int getJobGroup() const = 0;
    /// The hints are the folder's, whichever of its directories lists what they name.
    virtual void pushDirectory(unsigned keyVersion, PushHints hints, FolderToPush& folder) = 0;
    virtual void pushFile(unsigned keyVersion, HighLevel::HighLevelFile& file, Origin origin) = 0;
    virtual void pullDir(PullHints hints, HighLevel::DirectoryKeyLockBox& directory,
                         std::shared_ptr<IUnknownUriProvider> unknownUris) = 0;
    virtual void pullFile(HighLevel::HighLevelFile& file, const SyncHint& hint) = 0;

    /// Takes a path below the root that the next hinted push has to visit.
    boost::signals2::signal<void(const std::wstring& relPath)> pushHintSignal;
    boost::signals2::signal<void(const Uri&)> pullHintSignal;
    boost::signals2::signal<void(const ComplexHint&)> etagConflictSignal;
    /// Fires with the Caskel's Uri, on the pushing or pulling thread, after each change of the state.
    Util::Event<void(const Uri&), AController> stateEvent;

protected:
    AController(Uri groupUri, std::unique_ptr<IFileSystem> fileSystem,
                std::shared_ptr<HighLevel::ILocalLog> localLog,
                std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);

    void setState(ControllerState newState);

    /// For an object that has left the cloud. `keepDeleted` leaves a mark that makes the next push take it
    /// out of its directory.
    void forgetFile(const Uri& uri, bool keepDeleted);
    void forgetDirectory(const Uri& uri, bool keepDeleted);

    const Uri groupUri;
    const std::unique_ptr<IFileSystem> fileSystem;
    const std::shared_ptr<HighLevel::ILocalLog> localLog;
    const std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem;
    /// Held for the whole of a push or pull.
    std::mutex syncMutex;

private:
    bool isMarkedForThisCaskel() const;
    /// Nothing when what is there is no file of a mark's size.
    static std::optional<std::wstring> readMark(const IFileSystem& fileSystem, const std::wstring& path,
                                                const EntryStatus& status);
    void forgetMemento(const Uri& uri, bool keepDeleted);

    std::atomic<ControllerState> state = ControllerState::Idle;
};

} // namespace Halmora::Strategy
