#pragma once

#include "Util/NotCopyable.h"

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace Halmora::Testing {

enum class Core {
    /// libKelvaraCore.so itself.
    Shipped,
    /// The same objects and exports, with the waits and the generation of keys cut short.
    Quick
};

/// As the dynamic linker sees them.
std::set<std::string> exportsOfShippedLibrary();

/// What a call throws whose process has ended.
struct HostEnded : std::runtime_error {
    HostEnded() : runtime_error("The host process has ended.") {}
};

/// A process that has loaded the shared library, and calls it on request, each call on a thread of its own.
/// Any thread may call any member.
///
/// Arguments and results are JSON: text and bytes are strings, and records are objects with the field names
/// of halmora.h. A null argument is a null pointer with a length. Besides the exports there are:
///
///     kel_set_callbacks(bool)       records the notifications, or stops
///     callFromCallbacks(request...) has each callback make these calls, and add their "results" by name
///     keepCalling(request...)       makes these calls over and over until stopCalling(), which lasts
///     waitForRounds(n)              returns once the keepCalling() calls together have made n rounds
///     dlclose(), dlopen(), exit()   whatever else is running
///     usedExports(), releaseResultsInPieces()
class HostProcess : Util::NotCopyable {
public:
    explicit HostProcess(Core core);
    /// Lets it return from `main`. A crash or a sanitizer's finding fails the test; a leak check that
    /// failed on its own doesn't.
    ~HostProcess();

    template <class... Arguments>
    static Json::Value request(const std::string& name, const Arguments&... arguments)
    {
        Json::Value json;
        json["name"] = name;
        json["arguments"] = Json::arrayValue;
        (json["arguments"].append(toJson(arguments)), ...);
        return json;
    }

    std::future<Json::Value> send(Json::Value request);

    /// Those since the last call, in the order of their arrival.
    std::vector<Json::Value> takeNotifications();

    /// Waits until the process has written the text to its standard error. False when it ends without.
    bool waitForError(const std::string& text);

    /// SIGKILL. When this returns, the process does nothing more.
    void kill();
    pid_t pid() const { return process; }

private:
    static Json::Value toJson(const std::filesystem::path& path) { return path.string(); }
    template <class Value>
    static Json::Value toJson(const Value& value)
    {
        return value;
    }

    void readReplies();
    /// Copies its standard error to ours, and keeps it for the destructor.
    void readErrors(int pipe);
    void receive(const Json::Value& message);

    pid_t process = 0;
    /// Connected to its standard input and output.
    int socket = -1;
    std::thread reader;
    std::mutex writing;
    std::thread errorReader;
    /// Written by `errorReader` alone, under `errorMutex`.
    std::string errorOutput;
    bool errorsEnded = false;
    std::mutex errorMutex;
    std::condition_variable errorArrived;

    std::mutex mutex;
    int lastId = 0;
    std::map<int, std::promise<Json::Value>> waiting;
    std::vector<Json::Value> notifications;
    bool killed = false;
    bool ended = false;
};

} // namespace Halmora::Testing

namespace Json {
void PrintTo(const Value& value, std::ostream* stream);
}
