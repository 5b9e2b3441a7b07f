/*
 * Gives the tests their tools: conversions, files, commands, a memory gauge, polling, temporary
 * folders, captured logs and readable failure messages. The helpers for files, commands and memory
 * throw when the system refuses, so a test needn't check them. A log capture keeps its log in a
 * temporary folder of its own and reads it back from there.
 */
#include "support/Util/TestSupport.h"

#include "Util/Logging.h"

#include <cryptopp/hex.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <malloc.h>

namespace Halmora::Testing {

// Only a `HalmoraError` becomes a code; any other exception passes through to the test.
HalmoraErrorCode codeThrownBy(const std::function<void()>& action)
{
    try {
        action();
        return HEC_NoError;
    } catch (const HalmoraError& error) {
        return error.code;
    }
}

// The decoder skips what isn't a hex digit, so "0A FF" and "0aff" give the same two bytes.
SecByteBlock fromHex(std::string_view hex)
{
    CryptoPP::HexDecoder decoder;
    decoder.PutMessageEnd(toBytes(hex), hex.size());
    return takeAll(decoder);
}

std::string toHex(const SecByteBlock& bytes)
{
    CryptoPP::HexEncoder encoder;
    encoder.PutMessageEnd(bytes, bytes.size());
    return std::string(asText(takeAll(encoder)));
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Can't read " + path.string());
    return StringHelper::print(file.rdbuf());
}

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    // Flushed within the check, because an error that shows only when the destructor writes would
    // go unnoticed.
    if (!(std::ofstream(path, std::ios::binary) << content << std::flush))
        throw std::runtime_error("Can't write " + path.string());
}

std::string runCommand(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("Can't start: " + command);
    std::string output;
    // `c` is an int so that a byte of 255 isn't mistaken for the end.
    for (int c = 0; (c = std::fgetc(pipe)) != EOF;)
        output += static_cast<char>(c);
    if (pclose(pipe) != 0)
        throw std::runtime_error("Failed: " + command + "\n" + output);
    return output;
}

namespace {

// The field is named with its colon: for "VmRSS: 2048 kB", "VmRSS:" gives 2. If it isn't found,
// the stream has ended and the read below fails.
double mebibytesInStatus(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word && word != field;) {
    }
    double kibibytes = 0;
    if (!(status >> kibibytes))
        throw std::runtime_error("The kernel doesn't tell " + field);
    return kibibytes / 1024;
}

} // namespace

double mebibytesAboveIdleDuring(const std::function<void()>& work)
{
    // Freed memory that stayed resident would be used again unseen. "5" resets the peak.
    ::malloc_trim(0);
    if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush))
        throw std::runtime_error("The peak of the resident memory can't be reset");
    const double idle = mebibytesInStatus("VmRSS:");
    work();
    // With 40 at idle and a peak of 100, the result is 60. Both are figures of the whole process,
    // so other threads count too.
    return mebibytesInStatus("VmHWM:") - idle;
}

// Checks at least once and doesn't sleep if the condition holds already. A condition that blocks
// isn't interrupted by the deadline.
bool eventually(const std::function<bool()>& condition)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TempDir::TempDir()
    : root(std::filesystem::temp_directory_path() /
           ("kelvara-" + StringHelper::toUtf8(StringHelper::randomId(12))))
{
    std::filesystem::create_directory(root);
}

TempDir::~TempDir()
{
    // A destructor mustn't throw, so a folder that can't be removed stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// Ends with a slash, so that a name can be appended directly.
std::wstring TempDir::wide() const
{
    return StringHelper::toWide(root.string()) + L'/';
}

LogCapture::LogCapture()
{
    Util::initLogging(directory.wide() + L"profile/", true);
}

LogCapture::~LogCapture()
{
    Util::stopLogging();
}

// Reads the file anew at each call, so `contains` can be polled while the log grows. Without a
// trace file the text is empty.
std::string LogCapture::text() const
{
    for (const auto& entry : std::filesystem::directory_iterator(directory / "Logs/tmp")) {
        if (entry.path().filename().string().starts_with("traceLog_"))
            return readFile(entry.path());
    }
    return {};
}

bool LogCapture::contains(std::string_view fragment) const
{
    return text().find(fragment) != std::string::npos;
}

bool LogCapture::contains(HalmoraErrorCode code) const
{
    return contains(errorDescription(code));
}

} // namespace Halmora::Testing

// GoogleTest finds `PrintTo` through the namespace of the printed type, which is why this one and
// the next aren't among the helpers.
void CryptoPP::PrintTo(const SecByteBlock& bytes, std::ostream* stream)
{
    *stream << Halmora::Testing::toHex(bytes);
}

void Halmora::HException::PrintTo(HalmoraErrorCode code, std::ostream* stream)
{
    *stream << errorName(code);
}
