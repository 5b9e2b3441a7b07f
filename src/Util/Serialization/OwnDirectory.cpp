#include "Util/Serialization/OwnDirectory.h"

#include "Util/StringHelper.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halmora::Util {
namespace {

namespace fs = std::filesystem;

constexpr char lockFileName[] = "profile.lock";

/// A lock of `flock` belongs to the open file, so a second one of this process would refuse the first. The
/// process opens each directory's file once, and its holders share it. Closed under the mutex, so that a
/// holder who comes meanwhile opens it again rather than meet the lock that is going.
struct HeldDirectories {
    struct Held {
        int descriptor;
        int holders;
    };

    std::mutex mutex;
    std::map<std::string, Held> locks;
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

void makeOwnDirectory(const fs::path& directory)
{
    fs::create_directories(directory);
    // Opened without following a link, so that what is checked is what is changed.
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        fail("Not a directory of its own", directory, errno);
    struct stat status {};
    int error = ::fstat(descriptor, &status) == 0 ? 0 : errno;
    if (error == 0 && status.st_uid != ::geteuid())
        error = EPERM;
    if (error == 0 && (status.st_mode & 0777) != S_IRWXU && ::fchmod(descriptor, S_IRWXU) != 0)
        error = errno;
    ::close(descriptor);
    if (error != 0)
        fail("Not a directory of its own", directory, error);
}

std::shared_ptr<DirectoryLock> DirectoryLock::hold(const std::wstring& directory)
{
    const fs::path path = fs::weakly_canonical(StringHelper::toUtf8(directory));
    HeldDirectories& held = heldDirectories();
    const std::lock_guard lock(held.mutex);
    if (const auto found = held.locks.find(path.string()); found != held.locks.end()) {
        ++found->second.holders;
        return std::shared_ptr<DirectoryLock>(new DirectoryLock(path.string()));
    }

    const fs::path file = path / lockFileName;
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        fail("Can't open the lock", file, errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            return nullptr;
        fail("Can't lock", file, error);
    }
    held.locks.emplace(path.string(), HeldDirectories::Held{descriptor, 1});
    return std::shared_ptr<DirectoryLock>(new DirectoryLock(path.string()));
}

DirectoryLock::~DirectoryLock()
{
    HeldDirectories& held = heldDirectories();
    const std::lock_guard lock(held.mutex);
    const auto found = held.locks.find(directory);
    if (--found->second.holders == 0) {
        ::close(found->second.descriptor);
        held.locks.erase(found);
    }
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
