#pragma once

#include "Sync/LocalProfile.h"
#include "Util/Threads/IThreadPool.h"

namespace Halmora::Simple {

class SimpleController;

/// The local profile as the encrypted file "profile.local", with a `SimpleController` for each mount and a
/// directory for each Caskel's local log.
class SimpleLocalProfile final : public Facade::LocalProfile {
public:
    /// Loads the file from `profilePath`, which ends in a separator. A file that can't be read is moved
    /// aside, and one set aside before that can be is brought back; else an empty profile is saved.
    SimpleLocalProfile(std::wstring profilePath, const SecByteBlock& key, const SecByteBlock& salt,
                       std::shared_ptr<Util::IThreadPool> threadPool,
                       std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);
    /// Stops the controllers, without announcing it; doesn't save.
    ~SimpleLocalProfile() override;

    std::shared_ptr<Strategy::AController> getControllerForPath(const std::wstring& localPath) const override;
    std::shared_ptr<Strategy::AController> getController(const Uri& group) const override;
    Uri getUriForPath(const std::wstring& localPath) const override;
    CaskelLocalState getGroupState(const Uri& group) const override;

    void addPushHintsForPaths(const std::vector<std::wstring>& localPaths) override;
    bool pushHintsForPath(std::shared_ptr<HighLevel::GroupInfo> group,
                          const std::wstring& localPath) override;

    void mountGroup(const Uri& group, const std::wstring& localPath) override;
    /// Throws `HEC_LPCantCreateController` for a folder that can't be a root.
    void checkFolder(const Uri& group, const std::wstring& localPath) const override;
    void checkHold(const Uri& group, const std::wstring& localPath) override;
    void releaseEndedHolds() override;
    void unmount(const Uri& group) override;
    void removeGroup(const Uri& group) override;
    void stopAll() override;

    bool load() override;
    void save() override;

    std::shared_ptr<HighLevel::ILocalLog> getLocalLog(const Uri& group) override;
    std::optional<std::wstring> findLocalLogDir(const Uri& group) const override;
    std::shared_ptr<LowLevel::ILowLevelFileSystem> getCloudFileSystem() const override;

    /// These two take no lock: they are for `load` and `save`. After a failure the profile is unchanged.
    void BERDecode(BufferedTransformation& source) override;
    void DEREncode(BufferedTransformation& target) const override;

private:
    /// The way from a controller's state event to the profile, which the controller may outlive.
    struct StateRelay;

    void moveUnreadableFileAside() const;
    /// True when one of the files set aside was this profile's, which is then loaded from its place again.
    bool bringBackSetAsideFile();
    /// For an event of the Caskel's controller.
    void announceGroupState(const Uri& group, const Strategy::AController& source);

    // The caller of these holds the profile lock: exclusively, unless they are const.
    CaskelLocalState stateOf(const Uri& group) const;
    /// One that a push or pull may still use, or null. The caller holds the lock exclusively.
    std::shared_ptr<SimpleController> findStoppedController();
    void mount(const Uri& group, const std::wstring& localPath);
    void buildController(const Uri& group, const std::wstring& localPath);
    void dropController(const Uri& group);
    /// Saves the profile without the mount, whose controller then stops and whose hold is released, or is
    /// left to `releaseWaitingHolds` where the folder is away. After a failure to save, the mount goes on.
    void endMount(const Uri& group);
    /// Lets other Caskels have the folders that ended mounts of this profile still hold, as far as they are
    /// back. Logs a failure.
    void releaseWaitingHolds();
    /// True once no hold stands that this profile must release. Logs a failure.
    bool releaseHold(const std::wstring& localPath, const Uri& group);
    /// The Caskels whose controllers were still syncing.
    std::vector<Uri> stopControllers();
    std::wstring getLocalLogDir(const Uri& group);
    void writeFile();

    const std::wstring profilePath;
    const std::wstring filePath;
    const SecByteBlock key;
    /// Names this profile in the holds of its mounts' folders, and nothing else.
    const std::string holder;
    SecByteBlock salt;
    const std::shared_ptr<Util::IThreadPool> threadPool;
    const std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem;
    const std::shared_ptr<StateRelay> stateRelay;

    std::map<Uri, std::shared_ptr<SimpleController>> controllers;
    /// Dropped controllers live on while a push or pull of theirs is winding down.
    std::map<Uri, std::weak_ptr<SimpleController>> stoppedControllers;
    /// An entry outlives its mount.
    std::map<Uri, std::wstring> localLogDirs;
    /// The folders, as mounted, whose holds ended mounts have left, with their Caskels. An entry is saved
    /// before the file says that the mount has ended, and before a mount marks its folder, so that no crash
    /// leaves a hold that nothing releases.
    std::map<std::wstring, Uri> waitingHolds;
};

} // namespace Halmora::Simple
