#include "FakeGui.h"

#include <cstdint>
#include <stdexcept>

namespace Halmora::Testing {
namespace {

constexpr wchar_t pipeName[] = LR"(\\.\pipe\KelvaraGui-v0.5)";
constexpr DWORD bufferSize = 64 * 1024;

bool read(HANDLE pipe, void* data, DWORD size)
{
    DWORD count = 0;
    return ReadFile(pipe, data, size, &count, nullptr) && count == size;
}

} // namespace

std::string framed(const std::string& payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + payload;
}

FakeGui::FakeGui(std::string answer) : FakeGui(std::move(answer), false) {}

FakeGui::FakeGui(std::string answer, bool silent) : stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    const HANDLE pipe =
        CreateNamedPipeW(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, bufferSize, bufferSize, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        throw std::runtime_error("The pipe is taken");
    server = std::thread(&FakeGui::serve, this, pipe, std::move(answer), silent);
}

std::unique_ptr<FakeGui> FakeGui::thenSilent(std::string answer)
{
    return std::unique_ptr<FakeGui>(new FakeGui(std::move(answer), true));
}

FakeGui::~FakeGui()
{
    request();
    CloseHandle(stopped);
}

const std::string& FakeGui::request()
{
    SetEvent(stopped);
    if (server.joinable()) {
        // If nobody has called, a call of our own ends the wait.
        const HANDLE wakeUp = CreateFileW(pipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wakeUp != INVALID_HANDLE_VALUE)
            CloseHandle(wakeUp);
        server.join();
    }
    return received;
}

void FakeGui::serve(HANDLE pipe, const std::string& answer, bool silent)
{
    ConnectNamedPipe(pipe, nullptr);

    std::uint32_t length = 0;
    if (read(pipe, &length, sizeof length)) {
        received.resize(length);
        if (read(pipe, received.data(), length) && (silent || !answer.empty())) {
            DWORD written = 0;
            WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
            if (silent)
                WaitForSingleObject(stopped, INFINITE);
            else
                read(pipe, &length, sizeof length);
        }
    }
    CloseHandle(pipe);
}

} // namespace Halmora::Testing
