#include "Sync/Engine/Workers.h"

namespace Halmora::Strategy {

using HighLevel::DirectoryKeyLockBox;
using HighLevel::HighLevelFile;

namespace {

/// A job of a push that throws leaves its path, and so all the hints that it held, to the next hinted push.
template <class Work>
void hintAgainOnThrow(AController& controller, const std::wstring& path, Work work)
{
    try {
        work();
    } catch (...) {
        controller.pushHintSignal(path);
        throw;
    }
}

} // namespace

ControllerWorker::ControllerWorker(std::shared_ptr<AController> controller)
    : controller(std::move(controller))
{}

void ControllerWorker::run()
{
    if (controller->canSync())
        work();
}

int ControllerWorker::getJobGroup() const
{
    return controller->getJobGroup();
}

FilePushWorker::FilePushWorker(std::shared_ptr<AController> controller, unsigned keyVersion,
                               std::unique_ptr<HighLevelFile> file, Origin origin)
    : ControllerWorker(std::move(controller)), keyVersion(keyVersion), file(std::move(file)), origin(origin)
{}

void FilePushWorker::work()
{
    hintAgainOnThrow(*controller, file->getPath(), [&] { controller->pushFile(keyVersion, *file, origin); });
}

DirectoryPushWorker::DirectoryPushWorker(std::shared_ptr<AController> controller, unsigned keyVersion,
                                         PushHints hints, FolderToPush folder)
    : ControllerWorker(std::move(controller)),
      keyVersion(keyVersion),
      hints(std::move(hints)),
      folder(std::move(folder))
{}

void DirectoryPushWorker::work()
{
    // A directory's path stands for all that is below it.
    const std::wstring path = folder.front().directory->getPath();
    hintAgainOnThrow(*controller, path,
                     [&] { controller->pushDirectory(keyVersion, std::move(hints), folder); });
}

FilePullWorker::FilePullWorker(std::shared_ptr<AController> controller, std::unique_ptr<HighLevelFile> file,
                               SyncHint hint)
    : ControllerWorker(std::move(controller)), file(std::move(file)), hint(std::move(hint))
{}

void FilePullWorker::work()
{
    controller->pullFile(*file, hint);
}

DirectoryPullWorker::DirectoryPullWorker(std::shared_ptr<AController> controller, PullHints hints,
                                         std::unique_ptr<DirectoryKeyLockBox> directory,
                                         std::shared_ptr<IUnknownUriProvider> unknownUris)
    : ControllerWorker(std::move(controller)),
      hints(std::move(hints)),
      directory(std::move(directory)),
      unknownUris(std::move(unknownUris))
{}

void DirectoryPullWorker::work()
{
    controller->pullDir(std::move(hints), *directory, unknownUris);
}

} // namespace Halmora::Strategy
