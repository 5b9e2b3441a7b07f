#pragma once

#include <memory>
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
    /// Answers with these bytes, possibly none, and then neither writes nor hangs up until it is stopped.
    static std::unique_ptr<FakeGui> thenSilent(std::string answer);
    ~FakeGui();

    /// Stops listening, and returns the payload that arrived: empty if none did.
    const std::string& request();

private:
    FakeGui(std::string answer, bool silent);
    void serve(HANDLE pipe, const std::string& answer, bool silent);

    std::string received;
    HANDLE stopped;
    std::thread server;
};

} // namespace Halmora::Testing
