/*
 * Resolves a relative path one name at a time from an open root directory, and moves, replaces or
 * removes what it arrives at. Once `splitPath` has made names of the text, each directory is
 * opened from the one before it, so open descriptors and not path strings decide where a change
 * lands. Lookups and `makePlace` yield a `Place`, and `moveEntry` takes two of them, renaming if
 * it can and copying beside the target if the volumes differ. No locks are taken here: `moveEntry`
 * compares statuses again just before it replaces a file or deletes a copied source, and throws if
 * it notices a change.
 */
#include "Sync/Disk/Places.h"

#include "Sync/Disk/FileStreams.h"
#include "Sync/Disk/IFileSystem.h"
#include "Util/HalmoraError.h"
#include "Util/ScopeGuard.h"

#include <algorithm>
#include <span>

namespace Halmora::Simple {
namespace {

using Posix::Directory;
using Posix::EntryKind;
using Posix::EntryStatus;

/// The engine ignores such names.
constexpr char copyPrefix[] = ".~";
constexpr int copyIdLength = 30;

// Failed system calls in Posix.cpp throw the same error code, so only the description tells a
// refusal from a disk error.
[[noreturn]] void refuse(const char* reason)
{
    throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("Description", reason);
}

// The root itself may be reached through links, since `Directory::open` follows them; the names
// below it go through `enter`, which doesn't.
std::optional<Directory> openRoot(const std::wstring& root)
{
    return Directory::open(StringHelper::toUtf8(root));
}

template <class Found>
Found required(std::optional<Found> found)
{
    if (!found)
        refuse("A directory on the way is missing");
    return std::move(*found);
}

std::string takeLast(Components& path)
{
    if (path.empty())
        refuse("Not possible on the root");
    std::string last = std::move(path.back());
    path.pop_back();
    return last;
}

// "report.txt" with number 1 becomes "report - 1.txt", "README" becomes "README - 1", and
// ".gitignore", whose only dot comes first, becomes " - 1.gitignore".
std::string conflictName(const std::string& name, unsigned number)
{
    const std::string mark = " - " + std::to_string(number);
    const std::size_t room = Posix::maxNameBytes - mark.size();

    // Without a dot `rfind` gives `npos`, which `min` turns into the full length, so the extension
    // is empty. An extension too long for the room counts as part of the stem, or the subtraction
    // below would wrap around.
    std::size_t stemEnd = std::min(name.rfind('.'), name.size());
    if (name.size() - stemEnd > room)
        stemEnd = name.size();
    const std::string extension = name.substr(stemEnd);

    // A 255-byte name ending in ".txt" leaves 251 bytes of room beside " - 1", so its stem is cut
    // from 251 to 247 bytes and the result is 255 again.
    stemEnd = std::min(stemEnd, room - extension.size());
    const auto isInsideCharacter = [&](std::size_t at) { return (name[at] & 0xC0) == 0x80; };
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where that
    // character starts. Without a cut the index may equal the size, where a string yields NUL and
    // the loop ends.
    while (stemEnd > 0 && isInsideCharacter(stemEnd))
        --stemEnd;
    return name.substr(0, stemEnd) + mark + extension;
}

// Also refuses when `seen` isn't a file, so a directory is never replaced, even if it is
// unchanged.
void requireUnchangedFile(const Place& place, const EntryStatus& seen)
{
    if (seen.kind != EntryKind::File || place.status() != seen)
        refuse("The file is no longer as it was seen");
}

/// False when the two are on different volumes.
bool renameIfAsExpected(const Place& from, const Place& to, const EntryStatus& expected)
{
    if (expected.kind == EntryKind::Missing)
        return from.directory.rename(from.name, to.directory, to.name, Directory::OnExisting::Fail);

    // The first look keeps a stranger's mode off the file; the second is as late as it can be.
    requireUnchangedFile(to, expected);
    from.directory.copyMode(from.name, to.directory, to.name);
    requireUnchangedFile(to, expected);
    return from.directory.rename(from.name, to.directory, to.name, Directory::OnExisting::Replace);
}

/// The copy is completed under a name that the engine ignores, so the target is never seen half written.
void moveByCopying(const Place& from, const Place& to, const EntryStatus& expected,
                   const BeforeCopying& beforeCopying)
{
    // Taken after the failed rename in `moveEntry`, which may already have changed the mode of the
    // source and with it the change time. An earlier status could make the checks below refuse an
    // untouched file.
    const EntryStatus original = from.status();
    // Entering "." opens a second descriptor for the same directory, because `to` is const and a
    // `Directory` can be moved but not copied.
    const Place copy{required(to.directory.enter(".")),
                     copyPrefix + StringHelper::toUtf8(StringHelper::randomId(copyIdLength))};
    // Comes before the file is created, so if the callback throws there is no copy to clean up.
    if (beforeCopying)
        beforeCopying(copy.name);

    auto sink = makeFileSink(copy.directory.createFile(copy.name));
    Util::ScopeGuard removeCopy([&] { copy.directory.removeFile(copy.name); });
    makeFileSource(from.directory.openFile(from.name), std::move(sink))->PumpAll();
    // Has to follow the pumping, since each write would set the time anew. The mode set next is
    // final only for a missing target; otherwise `renameIfAsExpected` gives the copy the mode of
    // the file it replaces.
    copy.directory.setLastWriteTime(copy.name, original.lastWriteTime);
    copy.directory.copyMode(copy.name, from.directory, from.name);

    // A source that was written to during the copying may have left a mix of old and new content
    // in the copy.
    requireUnchangedFile(from, original);
    if (!renameIfAsExpected(copy, to, expected))
        refuse("The target is a volume of its own");
    // The copy's name no longer exists after the rename. A failure from here on leaves both the
    // source and the new target in place.
    removeCopy.active = false;
    to.directory.sync();

    // The sync takes long enough for a save to come in between, which the copy lacks.
    requireUnchangedFile(from, original);
    from.directory.removeFile(from.name);
}

} // namespace

// Empty names are dropped, so "a//b/" gives "a" and "b", while "" and "/" give an empty list,
// which stands for the root.
Components splitPath(std::wstring_view relPath)
{
    const std::string text = StringHelper::toUtf8(relPath);
    if (text.find_first_of(std::string_view("\\\0", 2)) != std::string::npos)
        refuse("The path holds a backslash or NUL");

    Components path;
    for (std::size_t begin = 0, end = 0; begin < text.size(); begin = end + 1) {
        end = std::min(text.find('/', begin), text.size());
        std::string name = text.substr(begin, end - begin);
        if (name == "." || name == "..")
            refuse("The path holds \".\" or \"..\"");
        if (!name.empty())
            path.push_back(std::move(name));
    }
    return path;
}

// An empty path asks for the root itself, and there a missing folder is an answer and not an
// error.
EntryStatus statusOf(const std::wstring& root, const Components& path)
{
    std::optional<Directory> directory = openRoot(root);
    if (path.empty())
        return directory ? directory->status() : EntryStatus();
    // A folder that is away tells nothing about what it holds.
    if (!directory)
        refuse("The root is missing");

    for (const std::string& name : std::span(path).first(path.size() - 1)) {
        std::optional<Directory> next = directory->enter(name);
        if (!next) {
            const EntryKind obstacle = directory->status(name).kind;
            if (obstacle == EntryKind::Directory)
                refuse("A directory on the way is being replaced");
            // Below a regular file or a missing name nothing can exist, so the answer is
            // `Missing`. A link or other special entry yields `Other`, because what lies behind it
            // isn't looked at.
            return {.kind = obstacle == EntryKind::Other ? EntryKind::Other : EntryKind::Missing};
        }
        directory = std::move(next);
    }
    return directory->status(path.back());
}

// The list ends at the first name that can't be entered: for "a/b/c" with a file at "b" it holds
// the statuses of "a" and "b" only.
std::vector<EntryStatus> statusesOnTheWay(const std::wstring& root, const Components& path)
{
    if (path.empty())
        return {};
    std::optional<Directory> directory = openRoot(root);
    if (!directory)
        refuse("The root is missing");

    std::vector<EntryStatus> statuses;
    for (std::size_t index = 0; index < path.size(); ++index) {
        const bool isOnTheWay = index + 1 < path.size();
        std::optional<Directory> next = isOnTheWay ? directory->enter(path[index]) : std::nullopt;
        if (!next) {
            const EntryStatus& status = statuses.emplace_back(directory->status(path[index]));
            if (isOnTheWay && status.kind == EntryKind::Directory)
                refuse("A directory on the way is being replaced");
            break;
        }
        // Asked of the opened descriptor and not by name, so it describes the very directory that
        // the next step goes through.
        statuses.push_back(next->status());
        directory = std::move(next);
    }
    return statuses;
}

std::optional<Directory> findDirectory(const std::wstring& root, const Components& path)
{
    std::optional<Directory> directory = openRoot(root);
    for (auto name = path.begin(); directory && name != path.end(); ++name)
        directory = directory->enter(*name);
    return directory;
}

Place findPlace(const std::wstring& root, Components path)
{
    std::string name = takeLast(path);
    return {required(findDirectory(root, path)), std::move(name)};
}

Directory makeDirectory(const std::wstring& root, const Components& path)
{
    Directory directory = required(openRoot(root));
    for (const std::string& name : path) {
        std::optional<Directory> next = directory.enter(name);
        if (!next) {
            // Comparing addresses limits this to the first component; the same name deeper down is
            // created like any other.
            if (&name == &path.front() && Strategy::isHiddenDirName(StringHelper::toWide(name)))
                refuse("The root lacks its hidden folder, which only mounting makes");
            const EntryKind obstacle = directory.status(name).kind;
            // A file "docs" in the way of "docs/x" becomes "docs - 1". A directory that has
            // appeared since `enter` is left alone and entered below.
            if (obstacle == EntryKind::File || obstacle == EntryKind::Other)
                directory.rename(name, directory, freeConflictName(directory, name),
                                 Directory::OnExisting::Fail);
            directory.createDirectory(name);
            directory.sync();
            next = directory.enter(name);
        }
        directory = required(std::move(next));
    }
    return directory;
}

Place makePlace(const std::wstring& root, Components path)
{
    std::string name = takeLast(path);
    return {makeDirectory(root, path), std::move(name)};
}

// The name is free only at the time of looking, so rename to it with `OnExisting::Fail`, as
// `makeDirectory` does.
std::string freeConflictName(const Directory& directory, const std::string& name)
{
    unsigned number = 1;
    while (directory.status(conflictName(name, number)).kind != EntryKind::Missing)
        ++number;
    return conflictName(name, number);
}

// Only a difference of volumes leads to copying; other rename failures throw. Copying needs a
// regular file, so a directory can't be moved to another volume.
void moveEntry(const Place& from, const Place& to, const EntryStatus& expected,
               const BeforeCopying& beforeCopying)
{
    if (renameIfAsExpected(from, to, expected))
        to.directory.sync();
    else
        moveByCopying(from, to, expected, beforeCopying);
}

bool isCopyName(const std::string& name)
{
    return name.starts_with(copyPrefix) &&
           StringHelper::isRandomId(
               StringHelper::toWideLossy(name.substr(std::string_view(copyPrefix).size())), copyIdLength);
}

// `enter` refuses links, so a link to a directory is itself unlinked and its target keeps its
// content. One descriptor stays open per level of depth.
void removeTree(const Directory& directory, const std::string& name)
{
    if (const std::optional<Directory> inner = directory.enter(name)) {
        for (const std::string& child : inner->names())
            removeTree(*inner, child);
        directory.removeEmptyDirectory(name);
    } else {
        directory.removeFile(name);
    }
}

} // namespace Halmora::Simple
