#include "Sync/AController.h"

#include "HighLevel/ILocalLog.h"
#include "Sync/Disk/IFileSystem.h"
#include "Util/HalmoraError.h"

namespace Halmora::Strategy {
namespace {

/// A Uri is far shorter. A larger file is no mark of ours.
constexpr std::uint64_t maxMarkSize = 4096;

} // namespace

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
    return fileSystem->exists(L"") && fileSystem->getStatus(hiddenDirName).kind == EntryKind::Directory &&
           isMarkedForThisCaskel();
}

bool AController::isMarkedForThisCaskel() const
{
    const EntryStatus mark = fileSystem->getStatus(rootMarkPath);
    if (mark.kind == EntryKind::Missing)
        return true;
    const std::optional<std::wstring> owner = readMark(*fileSystem, rootMarkPath, mark);
    return owner && *owner == groupUri.toString();
}

bool AController::holdsMark(const std::wstring& folder) const
{
    const std::wstring path = folder + L'/' + rootMarkName;
    const std::optional<std::wstring> owner = readMark(*fileSystem, path, fileSystem->getStatus(path));
    return owner && Uri(*owner).schemeAndAuthority() == groupUri.schemeAndAuthority();
}

std::optional<std::wstring> AController::readMark(const IFileSystem& fileSystem, const std::wstring& path,
                                                  const EntryStatus& status)
{
    if (status.kind != EntryKind::File || status.size > maxMarkSize)
        return std::nullopt;

    std::string owner;
    const auto source = fileSystem.buildSource(path, std::make_unique<CryptoPP::StringSink>(owner));
    if (!source)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", path);
    source->PumpAll();
    return StringHelper::toWideLossy(owner);
}

void AController::markRoot()
{
    const std::string owner = StringHelper::toUtf8(groupUri.toString());
    const std::unique_ptr<CryptoPP::Sink> sink = fileSystem->buildSink(rootMarkPath);
    if (!sink)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", rootMarkPath);
    sink->PutMessageEnd(reinterpret_cast<const CryptoPP::byte*>(owner.data()), owner.size());

    // After the mark: a hold must never stand beside the mark of the Caskel that held the folder before.
    const std::unique_ptr<CryptoPP::Sink> hold = fileSystem->buildSink(rootHoldPath);
    if (!hold)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", rootHoldPath);
    hold->MessageEnd();
}

void AController::releaseRoot()
{
    const EntryStatus mark = fileSystem->getStatus(rootMarkPath);
    const std::optional<std::wstring> owner = readMark(*fileSystem, rootMarkPath, mark);
    if (owner && *owner == groupUri.toString() && fileSystem->exists(rootHoldPath) &&
        !fileSystem->permamentlyRemove(rootHoldPath))
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", rootHoldPath);
}

void AController::renewHold()
{
    if (fileSystem->getStatus(rootHoldPath).kind != EntryKind::File && rootExists())
        markRoot();
}

std::optional<std::wstring> AController::holderOf(const IFileSystem& root)
{
    if (!root.exists(L"") || root.getStatus(rootHoldPath).kind != EntryKind::File)
        return std::nullopt;
    return readMark(root, rootMarkPath, root.getStatus(rootMarkPath));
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
