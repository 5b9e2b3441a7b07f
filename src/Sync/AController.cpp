#include "Sync/AController.h"

#include "HighLevel/ILocalLog.h"
#include "Sync/Disk/IFileSystem.h"
#include "Util/HalmoraError.h"

#include <algorithm>

namespace Halmora::Strategy {

AController::AController(Uri groupUri, std::unique_ptr<IFileSystem> fileSystem,
                         std::shared_ptr<HighLevel::ILocalLog> localLog,
                         std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : groupUri(std::move(groupUri)),
      fileSystem(std::move(fileSystem)),
      localLog(std::move(localLog)),
      cloudFileSystem(std::move(cloudFileSystem))
{}

AController::~AController() = default;

void AController::setState(ControllerState newState)
{
    if (state.exchange(newState) != newState)
        stateEvent(groupUri);
}

bool AController::rootExists() const
{
    if (!fileSystem->exists(L""))
        return false;
    if (fileSystem->exists(hiddenDirName))
        return true;

    const auto entries = fileSystem->getChildren(L"");
    if (!entries)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", fileSystem->getRootPath());
    return !entries->empty() || !hasSyncedChildren();
}

bool AController::hasSyncedChildren() const
{
    const std::optional<std::set<Uri>> known = localLog->listSerializables();
    if (!known)
        throw HALMORA_ERROR(HEC_LocalLogGetAllSerMemsError).addParameter("GroupInfoUri", groupUri);
    const auto mementos = localLog->loadSerializables(std::vector(known->begin(), known->end()));

    // The group and the root directory are the two objects whose parent is the group.
    return std::ranges::any_of(mementos, [&](const auto& entry) {
        return entry.second.parentUri != groupUri && entry.second.hasVersion();
    });
}

// The record goes before the memento: a mark must never stand beside a record that says "synced".

void AController::forgetFile(const Uri& uri, bool keepDeleted)
{
    localLog->deleteFileEntry(uri);
    forgetMemento(uri, keepDeleted);
}

void AController::forgetDirectory(const Uri& uri, bool keepDeleted)
{
    localLog->deleteDirectory(uri);
    forgetMemento(uri, keepDeleted);
}

void AController::forgetMemento(const Uri& uri, bool keepDeleted)
{
    if (!keepDeleted) {
        localLog->deleteSerializable(uri);
    } else if (auto memento = localLog->loadSerializable(uri)) {
        memento->lastKnownEtag = deletedMarker;
        localLog->saveSerializable(*memento);
    }
}

} // namespace Halmora::Strategy
