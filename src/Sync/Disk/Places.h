#pragma once

#include "Sync/Disk/Posix.h"

#include <functional>

/// The way from a mount's root to a path below it, and what can be done there. Failures throw.
namespace Halmora::Simple {

using Components = std::vector<std::string>;

/// Refuses ".", "..", backslashes and NUL.
Components splitPath(std::wstring_view relPath);

/// A name inside an open directory. There may be nothing of that name yet.
struct Place {
    Posix::Directory directory;
    std::string name;

    Posix::EntryStatus status() const { return directory.status(name); }
};

Posix::EntryStatus statusOf(const std::wstring& root, const Components& path);
/// Of each folder on the way, what was gone through.
std::vector<Posix::EntryStatus> statusesOnTheWay(const std::wstring& root, const Components& path);

/// Nothing when the path isn't a directory.
std::optional<Posix::Directory> findDirectory(const std::wstring& root, const Components& path);

/// The parents must be there. The root itself has no place.
Place findPlace(const std::wstring& root, Components path);

/// Creates what is missing below the root, after moving whatever is in the way to a conflict name.
Posix::Directory makeDirectory(const std::wstring& root, const Components& path);
Place makePlace(const std::wstring& root, Components path);

/// The first conflict name for `name` that nothing in the directory has.
std::string freeConflictName(const Posix::Directory& directory, const std::string& name);

/// Told the name of the copy that a move between volumes is about to make beside its target. A kill from
/// there on leaves that copy, until the rename that puts it in place.
using BeforeCopying = std::function<void(const std::string& copyName)>;

/// Moves, also between volumes, if the target still looks as `expected`; a file there is replaced.
void moveEntry(const Place& from, const Place& to, const Posix::EntryStatus& expected = {},
               const BeforeCopying& beforeCopying = {});

/// Whether the name is one that `moveEntry` gives a copy.
bool isCopyName(const std::string& name);

void removeTree(const Posix::Directory& directory, const std::string& name);

} // namespace Halmora::Simple
