#include "Sync/Engine/LocalFile.h"
#include "Sync/Engine/SimpleController.h"
#include "Util/Logging.h"

// The one rule for what the disk, or the volume for a name, refuses: reported once for its path, no success
// said, and remembered for what it met, so that no later pass does the work again or makes a push or pull due
// for it until that changes or the refusal has aged.

namespace Halmora::Simple {

using Strategy::EntryKind;
using Strategy::EntryStatus;

namespace {

/// Of "/d/f" and of "/d/f/" it is "/d/".
std::wstring parentOf(std::wstring path)
{
    if (path.ends_with(L'/'))
        path.pop_back();
    return path.substr(0, path.rfind(L'/') + 1);
}

std::wstring nameOf(std::wstring path)
{
    if (path.ends_with(L'/'))
        path.pop_back();
    return path.substr(path.rfind(L'/') + 1);
}

const wchar_t* captionOf(SimpleController::Refusal refusal)
{
    switch (refusal) {
    case SimpleController::Refusal::Read: return L"Could not read from the disk: ";
    case SimpleController::Refusal::Listing: return L"Could not list the folder: ";
    case SimpleController::Refusal::Write: return L"Could not write to the disk: ";
    case SimpleController::Refusal::Name: return L"The disk can't hold the name: ";
    }
    return L"";
}

const char* descriptionOf(SimpleController::Refusal refusal)
{
    switch (refusal) {
    case SimpleController::Refusal::Read: return "The disk refused to give what is there";
    case SimpleController::Refusal::Listing: return "The disk refused to list the folder";
    case SimpleController::Refusal::Write: return "The disk refused to take the download";
    case SimpleController::Refusal::Name: return "The volume can't hold the name";
    }
    return "";
}

} // namespace

DiskLooks SimpleController::lookAt(const std::vector<std::wstring>& paths) const
{
    DiskLooks looks;
    for (const std::wstring& path : paths) {
        try {
            looks.emplace_back(fileSystem->getStatus(path));
        } catch (const HalmoraError&) {
            looks.emplace_back();
        }
    }
    return looks;
}

RefusalWitness SimpleController::pushWitness(const std::wstring& path) const
{
    return {path, L"", {path}, lookAt({path})};
}

RefusalWitness SimpleController::pullWitness(const Serializable& object, const std::wstring& version,
                                             std::vector<std::wstring> alsoAt) const
{
    const std::wstring path = object.getPath();
    alsoAt.insert(alsoAt.begin(), {parentOf(path), path});
    DiskLooks looks = lookAt(alsoAt);
    return {path, version, std::move(alsoAt), std::move(looks)};
}

Refusals& SimpleController::refusalsOf(SyncActionType action)
{
    return action == SyncActionType::Upload ? pushRefusals : pullRefusals;
}

bool SimpleController::isRefused(const Serializable& object, SyncActionType action,
                                 const std::wstring& version, std::vector<std::wstring>* taken)
{
    return refusalsOf(action).stands(
        object.getUri(), object.getPath(), version,
        [this](const std::vector<std::wstring>& paths) { return lookAt(paths); }, taken);
}

void SimpleController::refuse(const Serializable& object, Refusal refusal, const RefusalWitness& witness,
                              SyncActionType action, std::vector<std::wstring> hints, bool blocksBelow)
{
    if (!refusalsOf(action).note(object.getUri(), witness, std::move(hints), blocksBelow))
        return;
    HALMORA_LOG(Warning, HALMORA_ERROR(HEC_LFSFileAccessError)
                             .addParameter("RelPath", witness.path)
                             .addParameter("Uri", object.getUri())
                             .addParameter("GroupInfoUri", groupUri)
                             .addParameter("Description", descriptionOf(refusal)));
    notifyFailure(captionOf(refusal), object.getType(), action, witness.path);
}

/// A probe of the name in the hidden folder, which is on the folder's volume: nothing of the user's is
/// touched, and nothing has been downloaded yet. The probe folder stays, so that a probe costs no more than
/// making and removing an empty file.
SimpleController::Refusal SimpleController::refusalOfMaking(const std::wstring& path)
{
    const std::lock_guard lock(probeMutex);
    if (!fileSystem->createDirectories(nameProbeFolder + std::wstring(L"/")))
        return Refusal::Write;
    const std::wstring probe = nameProbeFolder + (L'/' + nameOf(path));
    const Util::ScopeGuard removeProbe([&] { fileSystem->permamentlyRemove(probe); });
    return fileSystem->buildSink(probe) ? Refusal::Write : Refusal::Name;
}

std::optional<SimpleController::Refusal>
SimpleController::refusalOfPlace(const HighLevelFile& file, const std::optional<EntryStatus>& seen)
{
    if (!seen)
        return Refusal::Write;
    if (seen->kind != EntryKind::Missing)
        return std::nullopt;
    const Refusal refusal = refusalOfMaking(file.getPath());
    return refusal == Refusal::Name ? std::optional(refusal) : std::nullopt;
}

/// Refused versions wait, and so does what lies below a folder that couldn't be made or looked at: neither is
/// what makes a pull due.
bool SimpleController::hasHintsToRetry() const
{
    const std::set<LowLevel::ChangeHint> hints = localLog->getHints();
    if (pullRefusals.empty())
        return !hints.empty();
    return std::ranges::any_of(hints, [&](const LowLevel::ChangeHint& hint) {
        return !pullRefusals.standsFor(hint.uri, hint.etag) && !isBelowRefusal(hint.uri);
    });
}

bool SimpleController::isBelowRefusal(const Uri& object) const
{
    std::set<Uri> seen{object};
    for (auto memento = localLog->loadSerializable(object); memento && memento->parentUri != groupUri;
         memento = localLog->loadSerializable(memento->parentUri)) {
        if (!seen.insert(memento->parentUri).second)
            return false;
        if (pullRefusals.blocksBelow(memento->parentUri))
            return true;
    }
    return false;
}

std::wstring SimpleController::versionOf(const Strategy::PullHints& hints)
{
    if (hints) {
        for (const Strategy::SyncHint& hint : *hints) {
            if (hint.relPath.empty() || hint.relPath == L"/")
                return hint.etag;
        }
    }
    return unknownMarker;
}

void SimpleController::refuseDepartures(const DirectoryKeyLockBox& directory, const std::wstring& version,
                                        const std::vector<ChildEntry>& leaving)
{
    if (!canSync() || !isRootStillThere())
        return;
    std::vector<std::wstring> paths{directory.getPath()};
    for (const ChildEntry& child : leaving) {
        paths.push_back(directory.getPath() + child.name + (child.type == FileType::Directory ? L"/" : L""));
        // The directory's hint brings them back.
        handledHints.insert(child.uri);
    }
    // The folder and what is to leave it, not its parent, which the pull goes on changing.
    DiskLooks looks = lookAt(paths);
    const RefusalWitness witness{directory.getPath(), version, paths, looks};
    if (!pullRefusals.note(directory.getUri(), witness))
        return;
    for (std::size_t i = 0; i < leaving.size(); ++i) {
        if (const auto& look = looks[i + 1]; !look || look->kind != EntryKind::Missing) {
            HALMORA_LOG(Warning,
                        HALMORA_ERROR(HEC_LFSFileAccessError)
                            .addParameter("RelPath", paths[i + 1])
                            .addParameter("Uri", leaving[i].uri)
                            .addParameter("GroupInfoUri", groupUri)
                            .addParameter("Description", "Left the Caskel, and couldn't be removed"));
            notifyFailure(captionOf(Refusal::Read), leaving[i].type, SyncActionType::Download, paths[i + 1]);
        }
    }
}

void SimpleController::refuseUnlistedParent(const HighLevelFile& file, const std::wstring& version)
{
    if (!pullRefusals.note(file.getUri(), pullWitness(file, version)))
        return;
    const std::wstring folder = parentOf(file.getPath());
    HALMORA_LOG(Warning, HALMORA_ERROR(HEC_LFSFileAccessError)
                             .addParameter("RelPath", folder)
                             .addParameter("Uri", file.getUri())
                             .addParameter("GroupInfoUri", groupUri)
                             .addParameter("Description", descriptionOf(Refusal::Listing)));
    notifyFailure(captionOf(Refusal::Listing), FileType::Directory, SyncActionType::Download, folder);
}

void SimpleController::refuseDirectory(const DirectoryKeyLockBox& directory, const std::wstring& version)
{
    if (!isRootStillThere())
        return;
    const RefusalWitness witness = pullWitness(directory, version);
    if (refusalOfMaking(directory.getPath()) == Refusal::Name)
        refuse(directory, Refusal::Name, witness, SyncActionType::Download, {}, true);
    else if (pullRefusals.note(directory.getUri(), witness, {}, true))
        reportMissingDirectory(directory);
}

void SimpleController::reportRefusedNames(const DirectoryKeyLockBox& directory, const Listing& listing) const
{
    for (const HighLevel::ChildEntry& child : listing.refusedNames()) {
        notifyFailure(L"The name isn't allowed: ", child.type, SyncActionType::Download,
                      directory.getPath() + child.name);
    }
}

/// A local file that the disk won't give may hold an edit: it is kept as a conflict copy, which its own push
/// reports.
LocalStatus readableStatus(const std::function<LocalStatus()>& compare)
{
    try {
        return compare();
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>&) {
        return LocalStatus::Different;
    }
}

std::optional<SimpleController::LocalEntries>
SimpleController::listFolder(const DirectoryKeyLockBox& directory, const Strategy::PushHints& hints)
{
    const std::wstring path = directory.getPath();
    if (!isRefused(directory, SyncActionType::Upload, L"")) {
        if (auto local = listLocalEntries(path)) {
            // Its next refusal is news.
            pushRefusals.forget(directory.getUri());
            return local;
        }
        // One that is gone, or is no folder now, is the business of its parent's next pass.
        const std::optional<EntryStatus> look = lookAt({path}).front();
        if (!isRootStillThere() || (look && look->kind != EntryKind::Directory))
            return std::nullopt;
    }

    std::vector<std::wstring> waiting;
    for (const std::wstring& hint : hints ? *hints : std::vector<std::wstring>{L""})
        waiting.push_back(path + (hint.starts_with(L'/') ? hint.substr(1) : hint));
    refuse(directory, Refusal::Listing, pushWitness(path), SyncActionType::Upload, std::move(waiting));
    return std::nullopt;
}

} // namespace Halmora::Simple
