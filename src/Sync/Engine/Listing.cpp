/*
 * Picks out the children of a directory that may be synced, and answers what the local log knew of
 * them. The constructor loads the records of all the children given, then drops those with a bad
 * name or type, a place elsewhere or an ignored name. The queries read only these records, so they
 * show the log as it stood at construction. listsSyncableChild puts one child through the name and
 * type tests without building a listing.
 */
#include "Sync/Engine/Listing.h"

#include "Sync/Disk/IFileSystem.h"
#include "Sync/Disk/Posix.h"
#include "Util/Logging.h"

#include <algorithm>

namespace Halmora::Simple {
namespace {

using HighLevel::ChildEntry;
using HighLevel::DirectoryKeyLockBox;

constexpr std::size_t maxBytesPerCharacter = 4;

bool isTooLong(std::wstring_view name)
{
    // The cheap upper bound spares short names the conversion. With a limit of 255 bytes, for
    // example, 63 characters take at most 252 and pass at once, while 64 might take 256 and have
    // to be counted.
    return name.size() * maxBytesPerCharacter > Posix::maxNameBytes &&
           StringHelper::toUtf8Lossy(name).size() > Posix::maxNameBytes;
}

/// Whether the name, appended to a directory's path, stands for something of the user's in that directory.
bool isSafeName(std::wstring_view name)
{
    // A separator would make the name a path into another directory, and a null character would
    // end it early in a system call.
    const auto endsAName = [](wchar_t c) { return c == L'/' || c == L'\\' || c == L'\0'; };
    return !name.empty() && name != L"." && name != L".." && !Strategy::isHiddenDirName(name) &&
           std::ranges::none_of(name, endsAName) && !isTooLong(name);
}

bool isFileOrDirectory(FileType type)
{
    return type == FileType::File || type == FileType::Directory;
}

void logSkipped(HalmoraError error, const DirectoryKeyLockBox& directory, const ChildEntry& child)
{
    HALMORA_LOG(Warning, error.addParameter("ParentRelPath", directory.getPath())
                             .addParameter("Name", child.name)
                             .addParameter("Uri", child.uri));
}

HalmoraError refusal(const char* description)
{
    return HALMORA_ERROR(HEC_DirectoryChildManagementError).addParameter("Description", description);
}

} // namespace

bool isIgnoredName(std::wstring_view name)
{
    return Strategy::isHiddenDirName(name) || name == L"desktop.ini" || name == L"thumbs.db" ||
           name.starts_with(L"~$") || name.starts_with(L".~") || name.ends_with(L".tmp");
}

bool shareContainer(const Uri& a, const Uri& b)
{
    return a.path == b.path && a.scheme == b.scheme && a.authority == b.authority;
}

bool listsSyncableChild(const DirectoryKeyLockBox& directory, const Uri& child)
{
    if (!directory.hasChild(child))
        return false;
    // Asked for only after hasChild has confirmed that there is an entry. The name must also lead
    // back to this same child, so where two share a name, at most one passes.
    const HighLevel::SerializableMetadata& entry = directory.getChildMetadata(child);
    return isSafeName(entry.name) && !isIgnoredName(entry.name) && isFileOrDirectory(entry.type) &&
           directory.hasChildNamed(entry.name) && directory.getChildUri(entry.name) == child;
}

Listing::Listing(const DirectoryKeyLockBox& directory, const Uri& group)
    : Listing(directory, directory.listChildren(), group)
{}

// Members are initialised in the order of their declaration, so childRecords must stay declared
// ahead of entries: it reads the children before they are moved away. belongsHere needs the
// records while the entries are being filtered.
Listing::Listing(const DirectoryKeyLockBox& directory, std::vector<ChildEntry> children, const Uri& group)
    : childRecords(directory.loadChildRecords(children)), entries(std::move(children))
{
    const Uri directoryUri = directory.getUri();
    const auto isSkipped = [&](const ChildEntry& child) {
        if (!isSafeName(child.name)) {
            logSkipped(refusal("The name isn't allowed"), directory, child);
            // isSafeName turns down the hidden folder's name too, but that is one a folder can
            // hold, so it is kept out of refused.
            if (isFileOrDirectory(child.type) && !Strategy::isHiddenDirName(child.name))
                refused.push_back(child);
        } else if (!isFileOrDirectory(child.type))
            logSkipped(HALMORA_ERROR(HEC_InvalidFileType), directory, child);
        else if (!belongsHere(child.uri, directoryUri, group))
            logSkipped(refusal("The object belongs elsewhere"), directory, child);
        else
            return isIgnoredName(child.name);
        return true;
    };
    // Ignored names count as skipped as well, although nothing is logged for them.
    skipped = std::erase_if(entries, isSkipped) != 0;
}

/// An object's place is where this machine first met it. That rules out the directory's ancestors too, since
/// each was stored before its children were looked at.
bool Listing::belongsHere(const Uri& child, const Uri& directory, const Uri& group) const
{
    const HighLevel::SerializableMemento* memento = mementoOf(child);
    // A directory that listed itself or the group would lead a walk in circles. A child without a
    // memento passes, as it has no place yet; one stored under another parent doesn't.
    return shareContainer(child, group) && child != group && child != directory &&
           (!memento || memento->parentUri == directory);
}

bool Listing::isSynced(const ChildEntry& child) const
{
    const HighLevel::SerializableMemento* memento = mementoOf(child.uri);
    // The record must match the listed type: a child recorded as a file but now listed as a
    // directory isn't synced, though hasHadVersion still holds.
    return memento && memento->hasVersion() &&
           (child.type == FileType::File ? childRecords.files.contains(child.uri)
                                         : childRecords.directories.contains(child.uri));
}

bool Listing::hasHadVersion(const Uri& child) const
{
    const HighLevel::SerializableMemento* memento = mementoOf(child);
    return memento && memento->hasVersion();
}

bool Listing::isDeleted(const Uri& child) const
{
    const HighLevel::SerializableMemento* memento = mementoOf(child);
    return memento && memento->lastKnownEtag == deletedMarker;
}

const HighLevel::FileStats* Listing::storedStats(const ChildEntry& child) const
{
    // isSynced has already found the child among the files, so at can't throw.
    return child.type == FileType::File && isSynced(child) ? &childRecords.files.at(child.uri) : nullptr;
}

const HighLevel::SerializableMemento* Listing::mementoOf(const Uri& child) const
{
    const auto found = childRecords.mementos.find(child);
    return found == childRecords.mementos.end() ? nullptr : &found->second;
}

} // namespace Halmora::Simple
