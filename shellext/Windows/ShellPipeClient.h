#pragma once

#include "Protocol/MenuReply.h"

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace Halmora::ShellExt {

/// One connection to KelvaraGui's named pipe, for one exchange on one thread. Reads and writes block without
/// a time-out.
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

    HANDLE pipe = INVALID_HANDLE_VALUE;
};

/// Asks KelvaraGui for the menu of the paths; the reply is empty if it gives no usable answer. Like
/// invokeCommand, this throws before it connects if a path can't be sent whole.
MenuReply getFileMenu(const std::vector<WideString>& paths);

/// Tells KelvaraGui which entry was chosen. There is no answer, and no telling whether it arrived.
void invokeCommand(const WideString& name, const std::vector<WideString>& paths);

} // namespace Halmora::ShellExt
