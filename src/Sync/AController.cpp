/*
 * Holds what controllers share: a state that raises an event on change, the files that bind a
 * local root to one Caskel, and the removal of entries from the local log. The mark file contains
 * the group's Uri, and the hold file beside it names the holder. `markRoot` writes both, and the
 * other methods read them through `readMark` to decide whether a folder may be used, renewed or
 * released.
 */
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
    // Judging by the value that the exchange returned lets only the call that really changed the
    // state raise the event. The event carries just the Uri, not the new state.
    if (state.exchange(newState) != newState)
        stateEvent(groupUri);
}

bool AController::rootExists() const
{
    // The order matters: the mark is read only once the root and its hidden directory are known to
    // exist.
    return fileSystem->exists(L"") && fileSystem->getStatus(hiddenDirName).kind == EntryKind::Directory &&
           isMarkedForThisCaskel();
}

bool AController::isMarkedForThisCaskel() const
{
    const EntryStatus mark = fileSystem->getStatus(rootMarkPath);
    // An unmarked root passes as ours. A mark that is oversized or not a file does not, as
    // `readMark` then yields nothing.
    if (mark.kind == EntryKind::Missing)
        return true;
    const std::optional<std::wstring> owner = readMark(*fileSystem, rootMarkPath, mark);
    return owner && *owner == groupUri.toString();
}

bool AController::holdsMark(const std::wstring& folder) const
{
    return holdsMarkLike(*fileSystem, folder, groupUri);
}

// Compares scheme and authority only, so the mark of any Caskel in the same cloud counts. Unlike
// in `isMarkedForThisCaskel`, a missing mark means no.
bool AController::holdsMarkLike(const IFileSystem& fileSystem, const std::wstring& folder, const Uri& like)
{
    const std::wstring path = folder + L'/' + rootMarkName;
    const std::optional<std::wstring> owner = readMark(fileSystem, path, fileSystem.getStatus(path));
    return owner && Uri(*owner).schemeAndAuthority() == like.schemeAndAuthority();
}

std::optional<std::wstring> AController::readMark(const IFileSystem& fileSystem, const std::wstring& path,
                                                  const EntryStatus& status)
{
    // Decided by the caller's status before the file is opened: 4096 bytes are still read, 4097
    // are not. A file that then can't be opened throws, so that an access error isn't mistaken for
    // a missing mark.
    if (status.kind != EntryKind::File || status.size > maxMarkSize)
        return std::nullopt;

    std::string owner;
    const auto source = fileSystem.buildSource(path, std::make_unique<CryptoPP::StringSink>(owner));
    if (!source)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", path);
    source->PumpAll();
    return StringHelper::toWideLossy(owner);
}

// An empty `holder` gives an empty hold, which `releaseHold` lets any holder of the same Caskel
// remove.
void AController::markRoot(const std::string& holder)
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
    hold->PutMessageEnd(reinterpret_cast<const CryptoPP::byte*>(holder.data()), holder.size());
}

void AController::renewHold(const std::string& holder)
{
    const EntryStatus hold = fileSystem->getStatus(rootHoldPath);
    // A hold with content is left alone, whomever it names. `rootExists` keeps the mark of another
    // Caskel from being overwritten.
    if ((hold.kind != EntryKind::File || hold.size == 0) && rootExists())
        markRoot(holder);
}

std::optional<AController::Hold> AController::holdOf(const IFileSystem& root)
{
    if (!root.exists(L""))
        return std::nullopt;
    const EntryStatus hold = root.getStatus(rootHoldPath);
    if (hold.kind != EntryKind::File)
        return std::nullopt;
    // A hold without a readable mark counts as none, since nothing tells which Caskel it belongs
    // to.
    std::optional<std::wstring> caskel = readMark(root, rootMarkPath, root.getStatus(rootMarkPath));
    if (!caskel)
        return std::nullopt;
    const std::optional<std::wstring> holder = readMark(root, rootHoldPath, hold);
    // A hold too large to read gives an empty holder, and so is treated like one that names
    // nobody.
    return Hold{std::move(*caskel), StringHelper::toUtf8(holder.value_or(L""))};
}

AController::Release AController::releaseHold(IFileSystem& root, const Uri& group, const std::string& holder)
{
    // `Away` leaves open whether a hold exists, while `Done` means that none is left. Releasing
    // twice is therefore harmless: the second call finds no hold and returns `Done`.
    if (!root.exists(L"") || root.getStatus(hiddenDirName).kind != EntryKind::Directory)
        return Release::Away;
    const std::optional<Hold> hold = holdOf(root);
    if (!hold)
        return Release::Done;
    // A hold that names no profile is an earlier version's, which held the folder for the Caskel alone.
    if (hold->caskel != group.toString() || (!hold->holder.empty() && hold->holder != holder))
        return Release::NotOurs;
    // Only the hold goes. The mark stays and still names the Caskel.
    if (!root.permamentlyRemove(rootHoldPath))
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", rootHoldPath);
    return Release::Done;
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
    // Either the memento is dropped, or it stays with `deletedMarker` as its ETag, so that the
    // deletion remains on record. Where there is no memento, none is created.
    if (!keepDeleted) {
        localLog->deleteSerializable(uri);
    } else if (auto memento = localLog->loadSerializable(uri)) {
        memento->lastKnownEtag = deletedMarker;
        localLog->saveSerializable(*memento);
    }
}

} // namespace Halmora::Strategy
