#pragma once

#include "Util/NotCopyable.h"

#include <filesystem>
#include <memory>
#include <string>

namespace Halmora::Util {

/// Makes the directory, with what parents are missing, and leaves it to its owner alone (0700) whatever the
/// umask is. Throws `std::filesystem::filesystem_error` for one that is a link, no directory, or another
/// user's: what is written there would be his to read, or land where he points.
void makeOwnDirectory(const std::filesystem::path& directory);
/// The same for a file, which is made empty where it is missing (0600).
void makeOwnFile(const std::filesystem::path& file);

/// Keeps other processes out of a directory whose files this one writes whole, so that no copy is saved over
/// a newer one. It is the kernel's record lock on "profile.lock" in the directory, which belongs to the
/// process that took it: a child that it forks holds none, and it ends with the process, however that ends,
/// so it never locks anyone out. The process must open that file nowhere else, since closing any descriptor
/// of it ends the lock. Any thread may call `hold`.
class DirectoryLock : NotCopyable {
public:
    /// The process's lock of the directory, taken now unless the process holds it already. Null while another
    /// process holds it. Throws `std::filesystem::filesystem_error` when the lock's file can't be opened.
    static std::shared_ptr<DirectoryLock> hold(const std::wstring& directory);

    ~DirectoryLock();

    /// What the holders of one file share.
    struct Record;

private:
    explicit DirectoryLock(std::shared_ptr<Record> record) : record(std::move(record)) {}

    /// Shared by the holders of one file.
    const std::shared_ptr<Record> record;
};

/// The kernel's lock of a folder that several processes write in: each holds it shared while it writes there,
/// and one that finds no other holds it alone first, for what only a process alone there may do. It ends with
/// the process, however that ends.
class SharedFolderLock : NotCopyable {
public:
    /// Opens the folder, which must be no link, and takes its lock alone where no other process holds it.
    explicit SharedFolderLock(const std::filesystem::path& folder);
    ~SharedFolderLock();

    /// Whether no other process held the folder: this one then holds it alone until `share`.
    bool isAlone() const { return alone; }
    /// Holds it shared, once another process that holds it alone lets go.
    void share() noexcept;

private:
    int descriptor = -1;
    bool alone = false;
};

} // namespace Halmora::Util
