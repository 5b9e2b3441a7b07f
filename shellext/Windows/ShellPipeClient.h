#pragma once

#include "Protocol/MenuReply.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace Halmora::ShellExt {

/// Explorer builds a context menu on the thread of its window, and every menu of Explorer waits for ours. A
/// KelvaraGui at work answers in milliseconds; one that hasn't answered in two seconds is hung or isn't
/// KelvaraGui, and a right click that it delays by that much still shows its menu, without our entries.
inline constexpr std::chrono::milliseconds exchangeTimeout{2000};

/// One connection to KelvaraGui's named pipe, for one exchange on one thread. Every write and read waits at
/// most until `exchangeTimeout` has passed since the pipe was opened, and fails after that.
class ShellPipeClient {
public:
    ShellPipeClient() = default;
    ShellPipeClient(const ShellPipeClient&) = delete;
    ShellPipeClient& operator=(const ShellPipeClient&) = delete;
    ~ShellPipeClient() { closePipe(); }

    /// Tries once, and doesn't wait for a busy pipe.
    void openPipe();
    bool isPipeOpen() const { return pipe != INVALID_HANDLE_VALUE; }
    void closePipe();

    bool writeMessage(std::string_view payload);

    /// The length and the payload must each arrive in one read. After a failure `payload` is as it was.
    bool readMessage(std::string& payload);

private:
    bool writeOnce(const void* data, std::size_t size);
    bool readOnce(void* data, std::size_t size);
    /// Begins an overlapped operation of `size` bytes with `start`, and completes it.
    bool transfer(std::size_t size, const std::function<BOOL(OVERLAPPED&)>& start);
    /// Waits until the deadline for the operation that a call, which returned `started`, has begun on the
    /// pipe. True when it moved all `size` bytes; after a time-out the operation is cancelled.
    bool complete(BOOL started, OVERLAPPED& operation, std::size_t size);

    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::chrono::steady_clock::time_point deadline;
};

/// Asks KelvaraGui for the menu of the paths, of the entries that a menu of `capacity` can use; the reply is
/// empty if it gives no usable answer. Like invokeCommand, this throws before it connects if a path can't be
/// sent whole.
MenuReply getFileMenu(const std::vector<WideString>& paths, std::size_t capacity);

/// Tells KelvaraGui which entry was chosen. There is no answer, and no telling whether it arrived.
void invokeCommand(const WideString& name, const std::vector<WideString>& paths);

} // namespace Halmora::ShellExt
