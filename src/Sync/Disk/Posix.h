#pragma once

#include "Sync/Disk/EntryStatus.h"
#include "Util/Bytes.h"

#include <optional>
#include <string>
#include <vector>

/// Files and directories by descriptor. Each call takes one name inside an open directory and follows no
/// link, so a link that appears in mid-operation can't lead out of the mounted folder. Failures throw
/// `HEC_LFSFileAccessError`.
namespace Halmora::Simple::Posix {

using Strategy::EntryKind;
using Strategy::EntryStatus;

inline constexpr std::size_t maxNameBytes = 255;

/// A volume or bind mount, as the mount table has it.
struct Mount {
    /// "major:minor" of the file system.
    std::string device;
    /// What the mount shows, as a path within its file system. Something that has been deleted, or renamed
    /// over, since it was mounted ends in "//deleted".
    std::string root;
    /// Where it is mounted, as the system names that folder.
    std::string point;
};

/// In the table's order, where a mount comes after those that it lies over; none when the system can't tell.
std::vector<Mount> mountTable();

class Descriptor {
public:
    explicit Descriptor(int number) : number(number) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int native() const { return number; }
    EntryStatus status() const;
    /// Waits until everything has reached the disk.
    void sync() const;

protected:
    int number;
};

class File : public Descriptor {
public:
    using Descriptor::Descriptor;

    /// Returns 0 only at the end of the file.
    std::size_t readAt(std::uint64_t offset, byte* buffer, std::size_t capacity) const;
    void write(const byte* data, std::size_t size);
};

class Directory : public Descriptor {
public:
    enum class OnExisting {
        Fail,
        Replace
    };

    using Descriptor::Descriptor;

    /// The one call that follows links. Nothing when the path is missing or no directory.
    static std::optional<Directory> open(const std::string& fullPath);
    /// Nothing when the name is missing or no directory.
    std::optional<Directory> enter(const std::string& name) const;

    using Descriptor::status;
    EntryStatus status(const std::string& name) const;
    std::vector<std::string> names() const;

    /// Both refuse anything but a regular file.
    File openFile(const std::string& name) const;
    File createFile(const std::string& name) const;

    /// It is no failure that the name exists.
    void createDirectory(const std::string& name) const;
    void removeFile(const std::string& name) const;
    void removeEmptyDirectory(const std::string& name) const;

    void setLastWriteTime(const std::string& name, std::int64_t time) const;
    /// Gives the name the permissions of a file in another directory, where the volume keeps any.
    void copyMode(const std::string& name, const Directory& from, const std::string& model) const;

    /// False, with nothing changed, when the directories are on different volumes.
    bool rename(const std::string& name, const Directory& to, const std::string& newName,
                OnExisting onExisting) const;
};

} // namespace Halmora::Simple::Posix
