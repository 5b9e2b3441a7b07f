#include "Windows/ShellPipeClient.h"

#include "Protocol/Framing.h"
#include "Protocol/Requests.h"

#include <functional>
#include <utility>

namespace Halmora::ShellExt {
namespace {

constexpr wchar_t pipeName[] = LR"(\\.\pipe\KelvaraGui-v0.5)";

/// Any program can take the pipe's name ahead of KelvaraGui. It may learn who we are, but not act as us.
constexpr DWORD forbidImpersonation = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

/// A manual-reset event that closes itself.
class Event {
public:
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        if (handle)
            CloseHandle(handle);
    }

    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

} // namespace

void ShellPipeClient::openPipe()
{
    closePipe();
    // Opening doesn't wait: without a free instance of the pipe it fails at once. The operations that follow
    // are overlapped, so that each can be given up.
    pipe = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | forbidImpersonation,
                       nullptr);
    deadline = std::chrono::steady_clock::now() + exchangeTimeout;
}

void ShellPipeClient::closePipe()
{
    if (isPipeOpen())
        CloseHandle(std::exchange(pipe, INVALID_HANDLE_VALUE));
}

bool ShellPipeClient::writeMessage(std::string_view payload)
{
    const auto header = frameHeaderFor(payload.size());
    return header && writeOnce(header->data(), header->size()) && writeOnce(payload.data(), payload.size());
}

bool ShellPipeClient::readMessage(std::string& payload)
{
    FrameHeader header{};
    if (!readOnce(header.data(), header.size()))
        return false;

    const auto length = replyLengthOf(header);
    if (!length)
        return false;

    // Even a read of no bytes would wait for the server to write some.
    std::string received(*length, '\0');
    if (!received.empty() && !readOnce(received.data(), received.size()))
        return false;

    payload = std::move(received);
    return true;
}

bool ShellPipeClient::writeOnce(const void* data, std::size_t size)
{
    return transfer(size, [&](OVERLAPPED& operation) {
        return WriteFile(pipe, data, static_cast<DWORD>(size), nullptr, &operation);
    });
}

bool ShellPipeClient::readOnce(void* data, std::size_t size)
{
    return transfer(size, [&](OVERLAPPED& operation) {
        return ReadFile(pipe, data, static_cast<DWORD>(size), nullptr, &operation);
    });
}

bool ShellPipeClient::transfer(std::size_t size, const std::function<BOOL(OVERLAPPED&)>& start)
{
    if (!isPipeOpen())
        return false;
    const Event done;
    if (!done.get())
        return false;
    OVERLAPPED operation{};
    operation.hEvent = done.get();
    return complete(start(operation), operation, size);
}

bool ShellPipeClient::complete(BOOL started, OVERLAPPED& operation, std::size_t size)
{
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return false;

    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (WaitForSingleObject(operation.hEvent, wait) != WAIT_OBJECT_0) {
        // The system writes into the buffer and the OVERLAPPED until the operation has ended.
        CancelIoEx(pipe, &operation);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &operation, &ignored, TRUE);
        return false;
    }
    DWORD moved = 0;
    return GetOverlappedResult(pipe, &operation, &moved, FALSE) && moved == size;
}

MenuReply getFileMenu(const std::vector<WideString>& paths, std::size_t capacity)
{
    const std::string request = getFileMenuRequest(paths);

    ShellPipeClient client;
    client.openPipe();
    std::string reply;
    if (!client.writeMessage(request) || !client.readMessage(reply))
        return {};
    client.closePipe();

    return parseMenuReply(reply, capacity);
}

void invokeCommand(const WideString& name, const std::vector<WideString>& paths)
{
    const std::string request = invokeCommandRequest(name, paths);

    ShellPipeClient client;
    client.openPipe();
    client.writeMessage(request);
}

} // namespace Halmora::ShellExt
