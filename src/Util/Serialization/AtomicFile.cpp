#include "Util/Serialization/AtomicFile.h"

#include "Util/NotCopyable.h"
#include "Util/ScopeGuard.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace Halmora::Util {
namespace {

namespace fs = std::filesystem;

class Descriptor : NotCopyable {
public:
    explicit Descriptor(int number) : number(number) {}
    ~Descriptor()
    {
        if (isOpen())
            ::close(number);
    }

    bool isOpen() const { return number >= 0; }

    const int number;
};

[[noreturn]] void fail(const char* step, const fs::path& path)
{
    const std::error_code cause(errno, std::generic_category());
    throw fs::filesystem_error(step, path, cause);
}

bool writeAll(const Descriptor& file, ByteView content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(file.number, content.data(), content.size());
        if (written >= 0)
            content = content.subspan(written);
        else if (errno != EINTR)
            return false;
    }
    return true;
}

/// Makes a rename last. It can't be taken back, and some file systems can't sync a directory, so a failure
/// here is no failure of the write.
void syncDirectory(const fs::path& path)
{
    const Descriptor directory(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isOpen())
        ::fsync(directory.number);
}

} // namespace

void writeFileAtomically(const fs::path& path, ByteView content)
{
    // The name is unique, so that two writers can't mix their content, and the mode is 0600.
    std::string temporary = path.native() + ".tmp-XXXXXX";
    const Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.isOpen())
        fail("cannot create a temporary file", path);
    ScopeGuard removeTemporary([&] { ::unlink(temporary.c_str()); });

    if (!writeAll(file, content) || ::fsync(file.number) != 0)
        fail("cannot write", path);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot replace", path);
    removeTemporary.active = false;

    syncDirectory(path.parent_path());
}

} // namespace Halmora::Util
