#pragma once

#include "HighLevel/Directory.h"
#include "Sync/AController.h"
#include "Util/Threads/IThreadPool.h"

namespace Halmora::Strategy {

// Files go first, so that the queues stay as short as one directory.
inline constexpr unsigned filePriority = 0;
inline constexpr unsigned directoryPriority = 1;

/// A job of a push or pull. It owns the cloud object that it works on, keeps its controller alive, and does
/// nothing once that may no longer sync.
class ControllerWorker : public Util::IWorker {
public:
    void run() final;
    int getJobGroup() const final;

protected:
    explicit ControllerWorker(std::shared_ptr<AController> controller);

    const std::shared_ptr<AController> controller;

private:
    virtual void work() = 0;
};

class FilePushWorker final : public ControllerWorker {
public:
    FilePushWorker(std::shared_ptr<AController> controller, unsigned keyVersion,
                   std::unique_ptr<HighLevel::HighLevelFile> file, Origin origin);

private:
    void work() override;

    const unsigned keyVersion;
    const std::unique_ptr<HighLevel::HighLevelFile> file;
    const Origin origin;
};

class DirectoryPushWorker final : public ControllerWorker {
public:
    /// `folder` is not empty.
    DirectoryPushWorker(std::shared_ptr<AController> controller, unsigned keyVersion, PushHints hints,
                        FolderToPush folder);

private:
    void work() override;

    const unsigned keyVersion;
    PushHints hints;
    FolderToPush folder;
};

class FilePullWorker final : public ControllerWorker {
public:
    FilePullWorker(std::shared_ptr<AController> controller, std::unique_ptr<HighLevel::HighLevelFile> file,
                   SyncHint hint);

private:
    void work() override;

    const std::unique_ptr<HighLevel::HighLevelFile> file;
    const SyncHint hint;
};

class DirectoryPullWorker final : public ControllerWorker {
public:
    DirectoryPullWorker(std::shared_ptr<AController> controller, PullHints hints,
                        std::unique_ptr<HighLevel::DirectoryKeyLockBox> directory,
                        std::shared_ptr<IUnknownUriProvider> unknownUris);

private:
    void work() override;

    PullHints hints;
    const std::unique_ptr<HighLevel::DirectoryKeyLockBox> directory;
    const std::shared_ptr<IUnknownUriProvider> unknownUris;
};

} // namespace Halmora::Strategy
