#pragma once

#include <string>
#include <thread>

#include <windows.h>

namespace Halmora::Testing {

/// The payload with its length in front.
std::string framed(const std::string& payload);

/// Plays KelvaraGui for one connection on the real pipe.
class FakeGui {
public:
    /// Answers with exactly these bytes and waits for the client to leave. Given none, it hangs up instead.
    explicit FakeGui(std::string answer = {});
    ~FakeGui() { request(); }

    /// Stops listening, and returns the payload that arrived: empty if none did.
    const std::string& request();

private:
    void serve(HANDLE pipe, const std::string& answer);

    std::string received;
    std::thread server;
};

} // namespace Halmora::Testing
