#pragma once

#include "Util/Bytes.h"
#include "Util/HalmoraError.h"
#include "Util/NotCopyable.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <string>

/// The statement throws a coded error with this code.
#define EXPECT_CODE(statement, expected) \
    EXPECT_EQ(::Halmora::Testing::codeThrownBy([&] { static_cast<void>(statement); }), expected) << #statement

namespace Halmora::Testing {

/// `HEC_NoError` when nothing is thrown. Other exceptions pass.
HalmoraErrorCode codeThrownBy(const std::function<void()>& action);

/// White space between the digits is ignored.
SecByteBlock fromHex(std::string_view hex);
/// Capital digits, without spaces.
std::string toHex(const SecByteBlock& bytes);

std::string readFile(const std::filesystem::path& path);
/// Makes the missing directories too.
void writeFile(const std::filesystem::path& path, std::string_view content);

/// Runs a shell command and returns its standard output. Throws when the command fails.
std::string runCommand(const std::string& command);

/// Polls the condition; false when it hasn't come true within a minute.
bool eventually(const std::function<bool()>& condition);

/// How far the resident memory of this process rose above where it stood, in MiB, while the work ran.
double mebibytesAboveIdleDuring(const std::function<void()>& work);
// The sanitizers' shadow memory and the freed blocks that they hold back count as resident too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool isResidentMemoryTold = false;
#else
inline constexpr bool isResidentMemoryTold = true;
#endif

/// A new directory that is removed with everything in it.
class TempDir : Util::NotCopyable {
public:
    TempDir();
    ~TempDir();

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return root / name; }
    /// As the core takes a directory: wide, with a trailing "/".
    std::wstring wide() const;

private:
    std::filesystem::path root;
};

/// Turns verbose logging on for its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    /// The trace log so far.
    std::string text() const;
    bool contains(std::string_view fragment) const;
    /// Whether an error with this code was logged, alone or as a cause.
    bool contains(HalmoraErrorCode code) const;

private:
    TempDir directory;
};

} // namespace Halmora::Testing

namespace CryptoPP {
void PrintTo(const SecByteBlock& bytes, std::ostream* stream);
}

namespace Halmora {
inline namespace HException {
void PrintTo(HalmoraErrorCode code, std::ostream* stream);
}
} // namespace Halmora
