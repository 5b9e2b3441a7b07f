/*
 * Serves a mounted folder through paths relative to its root. Operations on entries split the
 * path, find or make the directory that holds the last name, and then work on that name in the
 * open directory. Failures are gathered under one error code, and are either thrown on or logged
 * and turned into a return value. A move that has to copy keeps a note in the hidden folder while
 * it runs; after a kill, the cleanup reads the notes left there to decide what becomes of each
 * copy.
 */
#include "Sync/Disk/LocalFileSystem.h"

#include "Sync/Disk/FileStreams.h"
#include "Sync/Disk/Places.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"

#include <cryptopp/sha.h>

#include <filesystem>

namespace Halmora::Simple {
namespace {

using Strategy::DirectoryEntry;
using Strategy::EntryKind;
using StringHelper::toUtf8Lossy;

// Only listings that throw are tried again; a path that is no directory ends the attempts at once.
constexpr int listingAttempts = 3;

/// A note of a copy in progress is named with this many random characters and this suffix.
constexpr int noteIdLength = 30;
constexpr std::wstring_view noteSuffix = L".copy";
/// Two paths are far shorter. A larger file is no note of ours.
constexpr std::uint64_t maxNoteSize = 16384;

// True for 30 random characters and ".copy", 35 characters in all. The suffix is tested first, so
// the subtraction can't go below zero.
bool isNoteName(std::wstring_view name)
{
    return name.ends_with(noteSuffix) &&
           StringHelper::isRandomId(name.substr(0, name.size() - noteSuffix.size()), noteIdLength);
}

/// Whether the file lies in the hidden folder, outside the trash: none of those is the user's.
bool isEnginesOwn(std::wstring_view relPath)
{
    // The slash keeps a neighbour such as ".kelvara2/x" out. ".kelvara/x" is the engine's own,
    // while ".kelvara/Trash/x" isn't, since the trash holds files that were removed from the
    // user's folders.
    const std::wstring hidden = Strategy::hiddenDirName + std::wstring(L"/");
    return relPath.starts_with(hidden) && !relPath.starts_with(Strategy::trashDirPath);
}

/// Inside a `catch` block: the failure, as the one error of this class.
HalmoraError accessError(const std::wstring& path, const char* key = "RelPath")
{
    HalmoraError error = HALMORA_CURRENT_ERROR();
    // An error that already has the code is passed on with the path added; any other becomes the
    // child of a new one, so its cause stays in the log.
    if (error.code != HEC_LFSFileAccessError)
        error = HALMORA_ERROR(HEC_LFSFileAccessError).setChild(error);
    return error.addParameter(key, toUtf8Lossy(path));
}

/// What the operation returns; after a failure, which is logged, the given value.
template <class Result, class Operation>
Result orElse(Result failure, const std::wstring& path, Operation operation)
{
    try {
        return operation();
    } catch (const std::exception&) {
        HALMORA_LOG(Warning, accessError(path));
        return failure;
    }
}

std::wstring normalizedRoot(std::wstring root)
{
    // An empty root would come out of the last line as "/", the root of the whole system.
    if (root.empty())
        throw HALMORA_ERROR(HEC_RootPathIsEmpty);
    if (root.ends_with(L'/'))
        return root;
    // Backslashes at the end give way to one slash: "/data" and "/data\" both become "/data/".
    // Other members append relative paths to the root directly, and so need the slash.
    return root.erase(root.find_last_not_of(L'\\') + 1) + L'/';
}

// "a/b/c" gives "a/b", "a/b/" gives "a/b" too, and a path without a slash gives an empty view. The
// view points into the argument, which has to outlive it.
std::wstring_view beforeLastSlash(std::wstring_view path)
{
    const std::size_t slash = path.rfind(L'/');
    return path.substr(0, slash == std::wstring_view::npos ? 0 : slash);
}

std::vector<DirectoryEntry> list(const Posix::Directory& directory, const std::wstring& path)
{
    std::vector<DirectoryEntry> entries;
    for (const std::string& name : directory.names()) {
        DirectoryEntry entry{.name = StringHelper::toWideLossy(name)};
        // A name is usable only if it survives the way to wide characters and back; otherwise the
        // path built from it would lead to another name or to none.
        if (StringHelper::toUtf8(entry.name) != name || name.find('\\') != std::string::npos) {
            HALMORA_LOG(Warning,
                        HALMORA_ERROR(HEC_LFSFileAccessError)
                            .addParameter("RelPath", path + L'/' + entry.name)
                            .addParameter("Description", "The name isn't UTF-8 or holds a backslash"));
            continue;
        }
        try {
            entry.status = directory.status(name);
        } catch (const HalmoraError&) {
            // The entry stays in the list without a status. Dropping it would make it look deleted
            // to whoever compares the listing with an earlier one.
            HALMORA_LOG(Warning, accessError(path + L'/' + entry.name));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

LocalFileSystem::LocalFileSystem(std::wstring root) : rootPath(normalizedRoot(std::move(root))) {}

// Takes a path outside the root's rules, and makes what stands before its last slash. Directories
// that exist already count as success.
bool LocalFileSystem::createDirectoriesFullPath(const std::wstring& fullPath)
{
    return fullPath.find(L'/') != std::wstring::npos && orElse(false, fullPath, [&] {
               // For "/a" nothing is left before the slash, and the one added here turns that into
               // "/" instead of an empty path.
               std::filesystem::create_directories(StringHelper::toUtf8(beforeLastSlash(fullPath)) + '/');
               return true;
           });
}

const std::wstring& LocalFileSystem::getRootPath() const
{
    return rootPath;
}

bool LocalFileSystem::isUnderRoot(const std::wstring& fullPath) const
{
    // A comparison of text. As the root ends in a slash, "/data/box2/x" isn't under "/data/box/",
    // and neither is "/data/box" itself.
    return fullPath.starts_with(rootPath);
}

std::wstring LocalFileSystem::fullPath(const std::wstring& relPath) const
{
    return rootPath + StringHelper::trimSlashes(relPath);
}

Strategy::EntryStatus LocalFileSystem::getStatus(const std::wstring& relPath) const
{
    return statusOf(rootPath, splitPath(relPath));
}

std::vector<Strategy::EntryStatus> LocalFileSystem::getStatusesOnTheWay(const std::wstring& relPath) const
{
    return statusesOnTheWay(rootPath, splitPath(relPath));
}

// For callers to whom a missing entry is a failure: its default status would pass for an empty
// file written in 1970.
Strategy::EntryStatus LocalFileSystem::existingStatus(const std::wstring& relPath) const
{
    const EntryStatus status = getStatus(relPath);
    if (status.kind == EntryKind::Missing)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", fullPath(relPath));
    return status;
}

bool LocalFileSystem::exists(const std::wstring& relPath) const
{
    // Throws when the status can't be had, unlike the two tests below, so a failed look is never
    // taken for an absent path.
    return getStatus(relPath).kind != EntryKind::Missing;
}

bool LocalFileSystem::isDirectory(const std::wstring& relPath) const
{
    return orElse(false, fullPath(relPath), [&] { return getStatus(relPath).kind == EntryKind::Directory; });
}

bool LocalFileSystem::isFile(const std::wstring& relPath) const
{
    return orElse(false, fullPath(relPath), [&] { return getStatus(relPath).kind == EntryKind::File; });
}

std::uint64_t LocalFileSystem::getFileSize(const std::wstring& relPath) const
{
    return orElse(unknownSize, fullPath(relPath), [&] { return existingStatus(relPath).size; });
}

std::int64_t LocalFileSystem::getLastWriteTime(const std::wstring& relPath) const
{
    return existingStatus(relPath).lastWriteTime;
}

void LocalFileSystem::setLastWriteTime(const std::wstring& relPath, std::int64_t time)
{
    const Place place = findPlace(rootPath, splitPath(relPath));
    place.directory.setLastWriteTime(place.name, time);
}

std::string LocalFileSystem::computeFileHash(const std::wstring& relPath) const
{
    const Place place = findPlace(rootPath, splitPath(relPath));
    CryptoPP::SHA512 hash;
    std::string digest;
    // The filter owns the string sink but only refers to `hash` and `digest`, which therefore have
    // to outlive it. `PumpAll` sends the message end that makes the filter put out the digest.
    auto hashing = std::make_unique<CryptoPP::HashFilter>(hash, new CryptoPP::StringSink(digest));
    makeFileSource(place.directory.openFile(place.name), std::move(hashing))->PumpAll();
    return digest;
}

std::optional<std::vector<DirectoryEntry>> LocalFileSystem::getChildren(const std::wstring& relPath) const
{
    for (int attempt = 0; attempt < listingAttempts; ++attempt) {
        try {
            const std::optional<Posix::Directory> directory = findDirectory(rootPath, splitPath(relPath));
            if (!directory)
                break;
            // An error while reading the names leaves here by exception, so a listing cut short is
            // never returned as a complete one.
            return list(*directory, fullPath(relPath));
        } catch (const std::exception&) {
            HALMORA_LOG(Warning, accessError(fullPath(relPath)));
        }
    }
    return std::nullopt;
}

std::unique_ptr<CryptoPP::Source>
LocalFileSystem::buildSource(const std::wstring& relPath,
                             std::unique_ptr<BufferedTransformation> attachment) const
{
    // The attachment belongs to this call from the start: after a failure it is destroyed, and the
    // caller doesn't get it back.
    try {
        const Place place = findPlace(rootPath, splitPath(relPath));
        return makeFileSource(place.directory.openFile(place.name), std::move(attachment));
    } catch (const std::exception&) {
        HALMORA_LOG(Error, accessError(relPath));
        return nullptr;
    }
}

std::unique_ptr<CryptoPP::Sink> LocalFileSystem::buildSink(const std::wstring& relPath)
{
    // Covers only the making of the file. The sink writes later, so errors of a `Put` or of the
    // message end reach the caller as exceptions.
    try {
        const Place place = makePlace(rootPath, splitPath(relPath));
        return makeFileSink(place.directory.createFile(place.name));
    } catch (const std::exception&) {
        HALMORA_LOG(Error, accessError(relPath));
        return nullptr;
    }
}

bool LocalFileSystem::move(const std::wstring& fromRelPath, const std::wstring& toRelPath)
{
    // A default status has the kind `Missing`, so the move goes ahead only where nothing is at the
    // target.
    return replace(fromRelPath, toRelPath, EntryStatus());
}

bool LocalFileSystem::replace(const std::wstring& fromRelPath, const std::wstring& toRelPath,
                              const EntryStatus& expected)
{
    try {
        const Place from = findPlace(rootPath, splitPath(fromRelPath));
        const Place to = makePlace(rootPath, splitPath(toRelPath));
        // The note goes once the copy has gone, into place or away.
        std::optional<std::wstring> note;
        // Runs on success and on failure alike, once `moveEntry` has returned or thrown. Without a
        // copy no note was made, and there is nothing to remove.
        const Util::ScopeGuard removeNote([&] {
            if (note)
                permamentlyRemove(*note);
        });
        moveEntry(from, to, expected, [&](const std::string& copyName) {
            const std::wstring target = StringHelper::trimSlashes(toRelPath);
            // The copy lies beside the target: for "docs/a.txt" it is "docs/" and the copy's name.
            // At the top level the path begins with a slash, which `noteCopy` trims.
            note = noteCopy(fromRelPath,
                            std::wstring(beforeLastSlash(target)) + L'/' + StringHelper::toWide(copyName));
        });
        // The result of `moveEntry` isn't looked at: whatever doesn't throw counts as moved.
        return true;
    } catch (const std::exception&) {
        HALMORA_LOG(
            Warning,
            accessError(fullPath(fromRelPath), "FromRelPath").addParameter("ToRelPath", fullPath(toRelPath)));
        return false;
    }
}

/// Written before the copy is begun, so that a kill can't leave a copy without it.
std::wstring LocalFileSystem::noteCopy(const std::wstring& fromRelPath, const std::wstring& copyRelPath)
{
    const std::wstring path =
        Strategy::hiddenDirName + (L'/' + StringHelper::randomId(noteIdLength) + std::wstring(noteSuffix));
    const std::string text = StringHelper::toUtf8(StringHelper::trimSlashes(fromRelPath)) + '\n' +
                             StringHelper::toUtf8(StringHelper::trimSlashes(copyRelPath));
    // Only found, not made: without the hidden folder this throws, and the move fails before
    // anything is copied.
    const Place place = findPlace(rootPath, splitPath(path));
    makeFileSink(place.directory.createFile(place.name))
        ->PutMessageEnd(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    // The message end has synced the note's content, and this syncs its name in the directory.
    // Both have to be on the disk before the copy begins, or a crash could leave a copy that no
    // note tells of.
    place.directory.sync();
    return path;
}

// A note of a move still under way looks just like one left behind, and its copy would be deleted
// in the middle of the work. That is why nothing may move meanwhile.
void LocalFileSystem::removeLeftCopies()
{
    const auto entries = getChildren(Strategy::hiddenDirName);
    for (const DirectoryEntry& entry : entries ? *entries : std::vector<DirectoryEntry>()) {
        if (entry.status && entry.status->kind == EntryKind::File && entry.status->size <= maxNoteSize &&
            isNoteName(entry.name))
            removeLeftCopy(Strategy::hiddenDirName + (L'/' + entry.name));
    }
}

/// A copy of a download holds what the store has. A copy of the user's file is left to the user: the file
/// may have gone meanwhile, and the copy be all that is left of it.
void LocalFileSystem::removeLeftCopy(const std::wstring& notePath)
{
    try {
        std::string text;
        const Place note = findPlace(rootPath, splitPath(notePath));
        makeFileSource(note.directory.openFile(note.name), std::make_unique<CryptoPP::StringSink>(text))
            ->PumpAll();
        // A note that a kill has cut short was written before its copy was begun.
        if (const std::size_t end = text.find('\n'); end != std::string::npos) {
            const std::wstring from = StringHelper::toWideLossy(std::string_view(text).substr(0, end));
            const std::wstring copy = StringHelper::toWideLossy(std::string_view(text).substr(end + 1));
            const Components path = splitPath(copy);
            // The note alone isn't enough to delete by: the last name must have the form of a
            // copy's name, and a regular file must be there now.
            const bool isLeft =
                !path.empty() && isCopyName(path.back()) && statusOf(rootPath, path).kind == EntryKind::File;
            if (isLeft && isEnginesOwn(from)) {
                const Place left = findPlace(rootPath, path);
                left.directory.removeFile(left.name);
            } else if (isLeft) {
                HALMORA_LOG(Warning,
                            HALMORA_ERROR(HEC_LFSFileAccessError)
                                .addParameter("RelPath", copy)
                                .addParameter("FromRelPath", from)
                                .addParameter("Description",
                                              "A move between volumes was cut short. Its copy is kept, "
                                              "since it may be all that is left of the file"));
            }
        }
        // Reached also when the copy was kept or is gone, so a kept copy is reported once and not
        // at every mount.
        permamentlyRemove(notePath);
    } catch (const std::exception&) {
        // The note stays, for the next mount to look again.
        HALMORA_LOG(Warning, accessError(fullPath(notePath)));
    }
}

bool LocalFileSystem::remove(const std::wstring& relPath)
{
    return orElse(false, fullPath(relPath), [&] {
        const EntryKind kind = getStatus(relPath).kind;
        if (kind == EntryKind::Missing)
            return true;

        const std::wstring inTrash = trashPath + StringHelper::trimSlashes(relPath);
        // The older file makes way: "a.txt" in the trash becomes "a - 1.txt", and the new one
        // takes the plain name. If either move fails, the result is false and the file stays where
        // it was. Links and devices go this way too.
        if (kind != EntryKind::Directory)
            return (!exists(inTrash) || move(inTrash, makeConflictName(inTrash))) && move(relPath, inTrash);

        createParentDirectories(inTrash);
        const Place place = findPlace(rootPath, splitPath(relPath));
        place.directory.removeEmptyDirectory(place.name);
        // The removal has to reach the disk before true is returned, since the local log may
        // record it next.
        place.directory.sync();
        return true;
    });
}

bool LocalFileSystem::permamentlyRemove(const std::wstring& relPath)
{
    return orElse(false, fullPath(relPath), [&] {
        // A path that is already gone counts as removed, so repeating the call does no harm.
        if (exists(relPath)) {
            const Place place = findPlace(rootPath, splitPath(relPath));
            removeTree(place.directory, place.name);
        }
        return true;
    });
}

bool LocalFileSystem::createDirectories(const std::wstring& relPath)
{
    return orElse(false, fullPath(relPath), [&] {
        makeDirectory(rootPath, splitPath(beforeLastSlash(relPath)));
        return true;
    });
}

bool LocalFileSystem::createParentDirectories(const std::wstring& relPath)
{
    return relPath.find(L'/') != std::wstring::npos && createDirectories(relPath);
}

std::wstring LocalFileSystem::makeConflictName(const std::wstring& relPath) const
{
    const Place place = findPlace(rootPath, splitPath(relPath));
    // Without trimming, "docs/old/" would put the new name inside "docs/old" instead of beside it.
    // Nothing reserves the name that is returned; if another program takes it first, a `move` to
    // it fails and overwrites nothing.
    const std::wstring_view path = std::wstring_view(relPath).substr(0, relPath.find_last_not_of(L'/') + 1);
    return std::wstring(beforeLastSlash(path)) + L'/' +
           StringHelper::toWide(freeConflictName(place.directory, place.name));
}

} // namespace Halmora::Simple
