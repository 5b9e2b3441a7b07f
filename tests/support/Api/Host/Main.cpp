// Loads the library that its argument names, and calls it as HostProcess.h describes. Each line is JSON:
//
//     in   {"id": 1, "name": "kel_push", "arguments": ["/folder"]}
//     out  {"id": 1, "result": 0}
//     out  {"callback": "sync", ...}

#include "Library.h"
#include "Records.h"

#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace Halmora::Testing;

namespace {

struct State {
    std::string libraryPath;
    std::mutex mutex;
    Json::Value callsFromCallbacks;
    std::deque<Json::Value> requests;
    /// Those that wait and those that run.
    int openRequests = 0;
    std::condition_variable changed;

    std::atomic<bool> stopCalling = false;
    /// Of every `keepCalling`.
    int roundsCalled = 0;
    std::condition_variable roundEnded;
};

/// Never destroyed: a test may exit while calls are running.
State& state = *new State;

void send(const Json::Value& message)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    const std::string line = Json::writeString(writer, message) + '\n';

    // Straight to the descriptor: exit flushes the standard stream without its lock, so a line that a thread
    // was flushing as the process exited could come out twice.
    const std::lock_guard lock(state.mutex);
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t size = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (size < 0 && errno != EINTR)
            return;
        if (size > 0)
            written += static_cast<std::size_t>(size);
    }
}

Json::Value run(const Json::Value& request);

void notify(const char* callback, Json::Value notification)
{
    std::unique_lock lock(state.mutex);
    const Json::Value requests = state.callsFromCallbacks;
    lock.unlock();

    notification["callback"] = callback;
    for (const Json::Value& request : requests)
        notification["results"][request["name"].asString()] = run(request);
    send(notification);
}

void onSync(uint32_t labelLength, wchar_t* label, int32_t fileType, int32_t syncAction, uint32_t pathLength,
            wchar_t* path, float progress, uint32_t uriLength, wchar_t* uri, bool finished, bool failed)
{
    Json::Value json;
    json["label"] = consume(kel_wstring{labelLength, label});
    json["fileType"] = fileType;
    json["syncAction"] = syncAction;
    json["path"] = consume(kel_wstring{pathLength, path});
    json["progress"] = progress;
    json["uri"] = consume(kel_wstring{uriLength, uri});
    json["finished"] = finished;
    json["failed"] = failed;
    notify("sync", json);
}

void onChangedItem(int32_t type, uint32_t length, wchar_t* text)
{
    Json::Value json;
    json["type"] = type;
    json["text"] = consume(kel_wstring{length, text});
    notify("changedItem", json);
}

void onCaskelState(uint32_t length, wchar_t* uri, int32_t localState)
{
    Json::Value json;
    json["uri"] = consume(kel_wstring{length, uri});
    json["state"] = localState;
    notify("caskelState", json);
}

void onVersionStatus(int32_t status)
{
    Json::Value json;
    json["status"] = status;
    notify("versionStatus", json);
}

/// Makes the calls again and again, with no pause, until `stopCalling`. Returns how often.
Json::Value keepCalling(const Json::Value& requests)
{
    int rounds = 0;
    while (!state.stopCalling) {
        for (const Json::Value& request : requests)
            run(request);
        ++rounds;
        const std::lock_guard lock(state.mutex);
        ++state.roundsCalled;
        state.roundEnded.notify_all();
    }
    return rounds;
}

Json::Value run(const Json::Value& request)
{
    const std::string name = request["name"].asString();
    const Json::Value& arguments = request["arguments"];

    if (name == "kel_set_callbacks" && arguments[0].asBool()) {
        LIBRARY_FUNCTION(kel_set_callbacks)(onSync, onChangedItem, onCaskelState, onVersionStatus);
    } else if (name == "kel_set_callbacks") {
        LIBRARY_FUNCTION(kel_set_callbacks)(nullptr, nullptr, nullptr, nullptr);
    } else if (name == "callFromCallbacks") {
        const std::lock_guard lock(state.mutex);
        state.callsFromCallbacks = arguments;
    } else if (name == "keepCalling") {
        return keepCalling(arguments);
    } else if (name == "waitForRounds") {
        std::unique_lock lock(state.mutex);
        state.roundEnded.wait(lock, [&] { return state.roundsCalled >= arguments[0].asInt(); });
    } else if (name == "stopCalling") {
        state.stopCalling = true;
    } else if (name == "releaseResultsInPieces") {
        releaseResultsInPieces();
    } else if (name == "usedExports") {
        return Library::usedExports();
    } else if (name == "dlopen") {
        Library::open(state.libraryPath);
    } else if (name == "dlclose") {
        Library::close();
    } else if (name == "exit") {
        std::exit(EXIT_SUCCESS);
    } else {
        return Library::call(name, arguments);
    }
    return {};
}

/// Never ends: ThreadSanitizer takes the release of an ended thread's storage in a loaded library for a race.
[[noreturn]] void serve()
{
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [] { return !state.requests.empty(); });
        const Json::Value request = std::move(state.requests.front());
        state.requests.pop_front();
        lock.unlock();

        Json::Value reply;
        reply["id"] = request["id"];
        reply["result"] = run(request);
        send(reply);

        lock.lock();
        --state.openRequests;
        state.changed.notify_all();
    }
}

} // namespace

/// Crypto++ never frees its singletons, so a library that is really unloaded leaves this one behind.
extern "C" [[gnu::visibility("default")]] const char* __lsan_default_suppressions()
{
    return "leak:CryptoPP::TF_VerifierBase::InputSignature";
}

int main(int, char** argv)
{
    // With this, a limit on the size of files acts like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    state.libraryPath = argv[1];
    Library::open(state.libraryPath);

    // Read through a stream of our own, since exit would wait for the lock of the standard one.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    int threads = 0;
    for (std::string line; std::getline(std::cin, line);) {
        Json::Value request;
        std::istringstream(line) >> request;
        const std::lock_guard lock(state.mutex);
        state.requests.push_back(request);
        for (++state.openRequests; threads < state.openRequests; ++threads)
            std::thread(serve).detach();
        state.changed.notify_all();
    }

    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [] { return state.openRequests == 0; });
    return EXIT_SUCCESS;
}
