#pragma once

#include "Util/Bytes.h"
#include "Util/NotCopyable.h"
#include "Util/NotificationTypes.h"
#include "Util/Threads/WriterFirstMutex.h"
#include "Util/Uri.h"

#include <boost/signals2/signal.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Halmora {
namespace HighLevel {
class GroupInfo;
class ILocalLog;
} // namespace HighLevel
namespace LowLevel {
class ILowLevelFileSystem;
}
namespace Strategy {
class AController;
}
} // namespace Halmora

namespace Halmora::Facade {

/// What one machine knows of one user: which Caskels are mounted where, and named values that the GUI keeps
/// here. The roaming profile owns it. Any thread may call any member.
///
/// A Caskel is named by the Uri of its group object; local paths are compared with
/// `StringHelper::pathEquals`.
class LocalProfile : public ASN1Object, Util::NotCopyable {
public:
    /// The controller of the mount whose root is this folder, or null. A folder below a root names no mount.
    virtual std::shared_ptr<Strategy::AController>
    getControllerForPath(const std::wstring& localPath) const = 0;
    /// Null for a Caskel that isn't mounted, and for one whose local log couldn't be opened.
    virtual std::shared_ptr<Strategy::AController> getController(const Uri& group) const = 0;
    /// `emptyUri` when no mount has this root.
    virtual Uri getUriForPath(const std::wstring& localPath) const = 0;
    virtual CaskelLocalState getGroupState(const Uri& group) const = 0;
    std::optional<std::wstring> getMountPath(const Uri& group) const;
    std::map<Uri, std::wstring> getMountPaths() const;
    std::map<Uri, CaskelLocalState> getMountStates() const;

    /// Tells every mount that holds one of the paths that it has changed. Other paths are dropped.
    virtual void addPushHintsForPaths(const std::vector<std::wstring>& localPaths) = 0;
    /// Pushes what was hinted in the mount with this root. True when another push is due.
    virtual bool pushHintsForPath(std::shared_ptr<HighLevel::GroupInfo> group,
                                  const std::wstring& localPath) = 0;

    /// Makes the folder when it is missing, with the hidden folder that marks it as the Caskel's, starts the
    /// Caskel's local log afresh and saves. A Caskel that has a mount entry already, also one without a
    /// controller, is only logged. Throws, and mounts nothing, when the path is empty, when the folder is,
    /// holds or lies inside the profile directory, or when the folder, the log or the file can't be written.
    /// Waits for the pushes and pulls that ended mounts left running, so it must not be called from one of
    /// their notifications.
    virtual void mountGroup(const Uri& group, const std::wstring& localPath) = 0;
    /// Throws what `mountGroup` would for a folder that is, holds or lies inside the profile directory, or
    /// that reaches it through a mount.
    virtual void checkFolder(const Uri& group, const std::wstring& localPath) const = 0;
    /// Throws `HEC_LPCaskelAlreadyMounted`, with the Caskel in "HeldBy", where another profile's mount holds
    /// the folder, or an earlier version's mount of another Caskel. A hold of this profile that none of its
    /// mounts stands behind is released.
    virtual void checkHold(const Uri& group, const std::wstring& localPath) = 0;
    /// Lets other Caskels have the folders that ended mounts of this profile still hold, as far as they are
    /// back. Cheap while there are none.
    virtual void releaseEndedHolds() = 0;
    /// Saves the profile without the mount, then stops the Caskel's syncing; the files stay. Throws
    /// `HEC_LPCaskelAlreadyUnmounted`, and `HEC_LPSaveError`, after which the Caskel is mounted as it was.
    virtual void unmount(const Uri& group) = 0;
    /// The same without a word, for a Caskel that is left or deleted; one that isn't mounted is no error.
    virtual void removeGroup(const Uri& group) = 0;
    /// Stops the syncing of every mount, for good. Each mount that was syncing announces its new state.
    virtual void stopAll() = 0;

    /// Replaces the profile by the stored one. False, with nothing changed, when that can't be read.
    virtual bool load() = 0;
    /// Throws `HEC_LPSaveError` when the file can't be written, which then stays as it was.
    virtual void save() = 0;

    /// A new handle on the Caskel's local log, which is made on first use, mounted or not.
    virtual std::shared_ptr<HighLevel::ILocalLog> getLocalLog(const Uri& group) = 0;
    /// Where that log is. Nothing before its first use.
    virtual std::optional<std::wstring> findLocalLogDir(const Uri& group) const = 0;
    virtual std::shared_ptr<LowLevel::ILowLevelFileSystem> getCloudFileSystem() const = 0;

    /// Empty for an unknown key. Changes last only when the profile is saved.
    SecByteBlock getAdditionalData(const std::wstring& key) const;
    void setAdditionalData(const std::wstring& key, const SecByteBlock& value);
    void deleteAdditionalData(const std::wstring& key);

    /// Announces the changes of each Caskel's state in the order in which they happened. No lock of the
    /// profile is held meanwhile, so a slot may ask for states and paths.
    boost::signals2::signal<void(const Uri&, CaskelLocalState)> groupStateSignal;

protected:
    struct MountEntry {
        std::wstring localPath;
        CaskelLocalState state;
    };

    using MountMap = std::map<Uri, MountEntry>;
    using AdditionalDataMap = std::map<std::wstring, SecByteBlock>;

    /// Holds the profile lock exclusively, and announces the states that changed once it has let go.
    class Change : Util::NotCopyable {
    public:
        explicit Change(LocalProfile& profile);
        ~Change();

    private:
        LocalProfile& profile;
    };

    // The steps of a mount entry, each inside a `Change`.
    void beginMount(const Uri& group, const std::wstring& localPath);
    void completeMount(const Uri& group);
    /// False when there is no entry.
    bool beginUnmount(const Uri& group);
    void removeMountEntry(const Uri& group);
    void restoreMounted(const Uri& group);
    void announce(const Uri& group, CaskelLocalState state);

    /// This class's part of the stored record. The caller holds the profile lock.
    void encodeEntries(BufferedTransformation& target) const;
    static void decodeEntries(BufferedTransformation& source, MountMap& mounts, AdditionalDataMap& data);
    void replaceEntries(MountMap newMounts, AdditionalDataMap data);

    /// Guards the mounts, and what a subclass keeps beside them.
    mutable Util::WriterFirstMutex profileLock;
    MountMap mounts;

private:
    void emitAnnouncements() noexcept;

    mutable Util::WriterFirstMutex additionalDataLock;
    AdditionalDataMap additionalData;

    /// Guarded by the profile lock.
    std::deque<std::pair<Uri, CaskelLocalState>> announcements;
    /// Lets one thread at a time emit, so that no announcement overtakes another. Taken before the profile
    /// lock.
    std::recursive_mutex emitting;
};

} // namespace Halmora::Facade
