/*
 * Wraps Linux file calls in objects that own a descriptor and close it, and turns failures into
 * exceptions. `Directory::open` takes a full path, and the other operations start from the
 * descriptor it gives, naming one entry at a time. Results pass through `check`, `directoryFrom`
 * or `regularFileFrom`, or are tested on the spot, and `errno` is read before another call can
 * overwrite it. Outcomes that callers must handle, such as a missing directory or a rename between
 * volumes, come back as values.
 */
#include "Sync/Disk/Posix.h"

#include "Util/HalmoraError.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halmora::Simple::Posix {
namespace {

constexpr mode_t permissionBits = 0777;
constexpr mode_t newFileMode = 0666;
// Lacks `O_NOFOLLOW` because `Directory::open` uses it as it is; `enter` adds that flag.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Without O_NONBLOCK, opening a FIFO would wait for its other end.
constexpr int fileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The default argument is evaluated where `fail` is called, so nothing that may set `errno` can
// stand between the failed call and this one.
[[noreturn]] void fail(const char* call, int code = errno)
{
    throw HALMORA_ERROR(HEC_LFSFileAccessError)
        .addParameter("Description", call + (": " + std::generic_category().message(code)));
}

template <class Result>
Result check(const char* call, Result result)
{
    if (result < 0)
        fail(call);
    return result;
}

// The write time keeps whole seconds only, so two saves within one second can share it; the change
// time has the nanoseconds to tell them apart. 2 s and 5 ns give 2000000005.
EntryStatus statusFrom(const struct stat& info)
{
    const EntryKind kind = S_ISREG(info.st_mode)   ? EntryKind::File
                           : S_ISDIR(info.st_mode) ? EntryKind::Directory
                                                   : EntryKind::Other;
    // Unsigned, because a volume may report any time at all.
    const std::uint64_t changed = std::uint64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return {.kind = kind,
            .size = static_cast<std::uint64_t>(info.st_size),
            .lastWriteTime = info.st_mtim.tv_sec,
            .device = info.st_dev,
            .inode = info.st_ino,
            .changeNanoseconds = static_cast<std::int64_t>(changed)};
}

/// A mount table escapes a space, a tab, a line end and a backslash as a backslash and three octal digits.
std::string unescaped(const std::string& field)
{
    constexpr int octalDigits = 3;
    constexpr int octal = 8;
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "my\040disk" becomes "my disk": octal 040 is 32, a space. A backslash with fewer than
        // three characters after it is kept as it stands.
        if (field[i] == '\\' && i + octalDigits < field.size()) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, octalDigits), nullptr, octal));
            i += octalDigits;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Only a missing name or a non-directory counts as nothing. Other errors, such as a lack of
// permission, throw, so they can't pass for an absent directory.
std::optional<Directory> directoryFrom(int number)
{
    if (number < 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    return Directory(check("open", number));
}

File regularFileFrom(int number)
{
    // Owning the descriptor before the check means that it is closed when the check throws.
    File file(check("open", number));
    if (file.status().kind != EntryKind::File)
        fail("open", EINVAL);
    return file;
}

} // namespace

std::vector<Mount> mountTable()
{
    // Each line: mount id, parent id, device, root, mount point, and then more.
    std::vector<Mount> mounts;
    // If the table can't be opened, the first `getline` fails and the list stays empty.
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        Mount mount;
        // Fields are split at spaces first and unescaped afterwards, or a mount point with a space
        // would fall apart. "41 28 8:3 / /media/my\040disk rw" gives device "8:3", root "/" and
        // point "/media/my disk".
        if (fields >> id >> parent >> mount.device >> mount.root >> mount.point) {
            mount.root = unescaped(mount.root);
            mount.point = unescaped(mount.point);
            mounts.push_back(std::move(mount));
        }
    }
    return mounts;
}

// -1 marks an object that owns nothing, which the destructor passes over.
Descriptor::Descriptor(Descriptor&& other) noexcept : number(std::exchange(other.number, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // The old descriptor goes to `other` and is closed when that is destroyed. When a path is
    // walked, the parent thus stays open until its child has taken over.
    std::swap(number, other.number);
    return *this;
}

Descriptor::~Descriptor()
{
    if (number >= 0)
        ::close(number);
}

EntryStatus Descriptor::status() const
{
    struct stat info = {};
    check("stat", ::fstat(number, &info));
    return statusFrom(info);
}

void Descriptor::sync() const
{
    // Some network volumes can't sync a directory.
    if (TEMP_FAILURE_RETRY(::fsync(number)) < 0 && errno != EINVAL)
        fail("fsync");
}

// Reads at the given offset without moving a shared file position. It may return fewer bytes than
// asked for before the end, so only 0 means the end.
std::size_t File::readAt(std::uint64_t offset, byte* buffer, std::size_t capacity) const
{
    return check("read", TEMP_FAILURE_RETRY(::pread(number, buffer, capacity, static_cast<off_t>(offset))));
}

void File::write(const byte* data, std::size_t size)
{
    // The system may take only a part: of 1000 bytes it may write 600, and the next round offers
    // the remaining 400.
    for (std::size_t done = 0; done < size;)
        done += check("write", TEMP_FAILURE_RETRY(::write(number, data + done, size - done)));
}

std::optional<Directory> Directory::open(const std::string& fullPath)
{
    return directoryFrom(::open(fullPath.c_str(), directoryFlags));
}

std::optional<Directory> Directory::enter(const std::string& name) const
{
    return directoryFrom(::openat(number, name.c_str(), directoryFlags | O_NOFOLLOW));
}

EntryStatus Directory::status(const std::string& name) const
{
    struct stat info = {};
    if (::fstatat(number, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return statusFrom(info);
    // Only a missing name gives the default status; other errors throw, since callers treat
    // `Missing` as leave to use the name.
    if (errno != ENOENT)
        fail("stat");
    return {};
}

std::vector<std::string> Directory::names() const
{
    // Opens the directory anew, because `fdopendir` takes the descriptor over and reading moves
    // its position.
    Directory reading(check("open", ::openat(number, ".", directoryFlags)));
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(reading.number), ::closedir);
    if (!stream)
        fail("opendir");
    // `closedir` closes the descriptor from here on. A second close by `reading` could hit a
    // number that has since been given to another file.
    reading.number = -1;

    std::vector<std::string> names;
    for (;;) {
        // `readdir` returns null both at the end and on failure, and only `errno` tells which, so
        // it must be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry && errno != 0)
            fail("readdir");
        if (!entry)
            return names;
        if (const std::string_view name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name);
    }
}

File Directory::openFile(const std::string& name) const
{
    return regularFileFrom(::openat(number, name.c_str(), fileFlags | O_RDONLY));
}

// An existing regular file is emptied, so a caller that mustn't overwrite needs a fresh name, like
// the random one in `moveByCopying`.
File Directory::createFile(const std::string& name) const
{
    return regularFileFrom(
        ::openat(number, name.c_str(), fileFlags | O_WRONLY | O_CREAT | O_TRUNC, newFileMode));
}

void Directory::createDirectory(const std::string& name) const
{
    // The existing name may also be a file; `makeDirectory` finds that out by entering it
    // afterwards.
    if (::mkdirat(number, name.c_str(), permissionBits) < 0 && errno != EEXIST)
        fail("mkdir");
}

void Directory::removeFile(const std::string& name) const
{
    check("unlink", ::unlinkat(number, name.c_str(), 0));
}

void Directory::removeEmptyDirectory(const std::string& name) const
{
    check("rmdir", ::unlinkat(number, name.c_str(), AT_REMOVEDIR));
}

void Directory::setLastWriteTime(const std::string& name, std::int64_t time) const
{
    // Leaves the access time alone and sets whole seconds, the same unit that `statusFrom`
    // reports.
    const timespec accessAndWrite[] = {{0, UTIME_OMIT}, {time, 0}};
    check("utime", ::utimensat(number, name.c_str(), accessAndWrite, AT_SYMLINK_NOFOLLOW));
}

void Directory::copyMode(const std::string& name, const Directory& from, const std::string& model) const
{
    struct stat info = {};
    check("stat", ::fstatat(from.number, model.c_str(), &info, AT_SYMLINK_NOFOLLOW));
    // The mode is changed through a descriptor opened with `O_NOFOLLOW`, so a link under this name
    // makes the call fail and its target keeps its mode.
    const Descriptor file(check("open", ::openat(number, name.c_str(), fileFlags | O_RDONLY)));
    if (::fchmod(file.native(), info.st_mode & permissionBits) < 0 && errno != EPERM && errno != EOPNOTSUPP)
        fail("chmod");
}

bool Directory::rename(const std::string& name, const Directory& to, const std::string& newName,
                       OnExisting onExisting) const
{
    const unsigned flags = onExisting == OnExisting::Fail ? RENAME_NOREPLACE : 0;
    int result = ::renameat2(number, name.c_str(), to.number, newName.c_str(), flags);

    // A volume that can't refuse atomically gets the next best thing.
    if (result < 0 && flags != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // The status call has succeeded and left no error of its own, so `EEXIST` is passed
        // explicitly.
        if (to.status(newName).kind != EntryKind::Missing)
            fail("rename", EEXIST);
        result = ::renameat(number, name.c_str(), to.number, newName.c_str());
    }
    // `EXDEV` from either rename call means different volumes and becomes false, on which
    // `moveEntry` starts to copy.
    if (result < 0 && errno != EXDEV)
        fail("rename");
    return result == 0;
}

} // namespace Halmora::Simple::Posix
