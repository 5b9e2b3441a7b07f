#include "Windows/ShellPipeClient.h"

#include "Protocol/Framing.h"
#include "Protocol/Requests.h"

#include <utility>

namespace Halmora::ShellExt {
namespace {

constexpr wchar_t pipeName[] = LR"(\\.\pipe\KelvaraGui-v0.5)";

/// Any program can take the pipe's name ahead of KelvaraGui. It may learn who we are, but not act as us.
constexpr DWORD forbidImpersonation = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

} // namespace

void ShellPipeClient::openPipe()
{
    closePipe();
    pipe = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | forbidImpersonation, nullptr);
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
    DWORD written = 0;
    return isPipeOpen() && WriteFile(pipe, data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

bool ShellPipeClient::readOnce(void* data, std::size_t size)
{
    DWORD read = 0;
    return isPipeOpen() && ReadFile(pipe, data, static_cast<DWORD>(size), &read, nullptr) && read == size;
}

MenuReply getFileMenu(const std::vector<WideString>& paths)
{
    const std::string request = getFileMenuRequest(paths);

    ShellPipeClient client;
    client.openPipe();
    std::string reply;
    if (!client.writeMessage(request) || !client.readMessage(reply))
        return {};
    client.closePipe();

    return parseMenuReply(reply);
}

void invokeCommand(const WideString& name, const std::vector<WideString>& paths)
{
    const std::string request = invokeCommandRequest(name, paths);

    ShellPipeClient client;
    client.openPipe();
    client.writeMessage(request);
}

} // namespace Halmora::ShellExt
