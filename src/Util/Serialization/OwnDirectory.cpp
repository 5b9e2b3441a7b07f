#include "Util/Serialization/OwnDirectory.h"

#include "Util/StringHelper.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Halmora::Util {

struct DirectoryLock::Record {
    /// A child that inherits the record holds nothing, and must close none of its descriptors.
    pid_t process;
    std::vector<int> descriptors;
    int holders = 0;
};

namespace {

namespace fs = std::filesystem;

constexpr char lockFileName[] = "profile.lock";

/// A record lock of `fcntl` belongs to the process, so a child doesn't keep it, and it ends when the process
/// closes any descriptor of the file, so this is the only place that opens one. The holders in the process of
/// one file share its lock, however they named the directory; each holder's descriptor stays open until the
/// last of them lets go.
struct HeldDirectories {
    using FileId = std::pair<dev_t, ino_t>;

    std::mutex mutex;
    std::map<FileId, std::shared_ptr<DirectoryLock::Record>> locks;
};

HeldDirectories& heldDirectories()
{
    // Never destroyed: a holder may be released while the process exits. In the library's own storage, so
    // that nothing is left behind when the library is unloaded after a failed initialisation.
    alignas(HeldDirectories) static std::byte storage[sizeof(HeldDirectories)];
    static HeldDirectories* const held = new (storage) HeldDirectories;
    return *held;
}

[[noreturn]] void fail(const char* what, const fs::path& file, int error)
{
    throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

} // namespace

namespace {

/// Leaves what the descriptor opened to the process's user alone, with `mode`. Closes the descriptor.
void makeOwn(int descriptor, mode_t mode, const char* what, const fs::path& path)
{
    if (descriptor < 0)
        fail(what, path, errno);
    struct stat status {};
    int error = ::fstat(descriptor, &status) == 0 ? 0 : errno;
    if (error == 0 && status.st_uid != ::geteuid())
        error = EPERM;
    if (error == 0 && (status.st_mode & 0777) != mode && ::fchmod(descriptor, mode) != 0)
        error = errno;
    ::close(descriptor);
    if (error != 0)
        fail(what, path, error);
}

} // namespace

void makeOwnDirectory(const fs::path& directory)
{
    // A closing separator would follow a link that the last name is.
    const fs::path named = directory.has_filename() ? directory : directory.parent_path();
    fs::create_directories(named);
    // Opened without following a link, so that what is checked is what is changed.
    makeOwn(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), S_IRWXU,
            "Not a directory of its own", named);
}

void makeOwnFile(const fs::path& file)
{
    makeOwn(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR),
            S_IRUSR | S_IWUSR, "Not a file of its own", file);
}

std::shared_ptr<DirectoryLock> DirectoryLock::hold(const std::wstring& directory)
{
    const fs::path file = fs::path(StringHelper::toUtf8(directory)) / lockFileName;
    HeldDirectories& held = heldDirectories();
    const std::lock_guard lock(held.mutex);

    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        fail("Can't open the lock", file, errno);
    struct stat status {};
    int error = ::fstat(descriptor, &status) == 0 ? 0 : errno;
    // Another user's file would be his to lock, and keep this user out.
    if (error == 0 && (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()))
        error = EPERM;
    if (error != 0) {
        ::close(descriptor);
        fail("Can't open the lock", file, error);
    }
    std::shared_ptr<Record>& entry = held.locks[{status.st_dev, status.st_ino}];
    if (!entry || entry->process != ::getpid()) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(descriptor, F_SETLK, &whole) != 0) {
            error = errno;
            // The process holds no lock of this file, so closing ends none.
            ::close(descriptor);
            if (!entry)
                held.locks.erase({status.st_dev, status.st_ino});
            if (error == EAGAIN || error == EACCES)
                return nullptr;
            fail("Can't lock", file, error);
        }
        entry = std::make_shared<Record>(Record{.process = ::getpid()});
    }
    entry->descriptors.push_back(descriptor);
    ++entry->holders;
    return std::shared_ptr<DirectoryLock>(new DirectoryLock(entry));
}

DirectoryLock::~DirectoryLock()
{
    HeldDirectories& held = heldDirectories();
    const std::lock_guard lock(held.mutex);
    if (record->process != ::getpid() || --record->holders > 0)
        return;
    for (const int descriptor : record->descriptors)
        ::close(descriptor);
    std::erase_if(held.locks, [&](const auto& entry) { return entry.second == record; });
}

SharedFolderLock::SharedFolderLock(const fs::path& folder)
    : descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
    alone = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

SharedFolderLock::~SharedFolderLock()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void SharedFolderLock::share() noexcept
{
    if (descriptor >= 0)
        ::flock(descriptor, LOCK_SH);
    alone = false;
}

} // namespace Halmora::Util
