/*
 * Starts a host program that loads the library, and talks to it in lines of JSON over a socket
 * pair. `send` files a promise under a new id and writes the request; a reader thread fulfils the
 * promise when the reply with that id arrives, and queues what callbacks report. A second thread
 * collects the host's standard error. `mutex` guards the promises, the notifications and `ended`,
 * `errorMutex` guards the error text, and `writing` keeps request lines whole. The destructor lets
 * the host finish its open requests, and then checks how the process ended.
 */
#include "support/Api/HostProcess.h"

#include "support/Util/TestSupport.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <csignal>
#include <iostream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Halmora::Testing {
namespace {

/// What LeakSanitizer prints when its own tracer has failed, which happens now and then under load and says
/// nothing of the process that it was checking. A leak that it finds reads otherwise.
constexpr std::string_view leakCheckFailed = "LeakSanitizer has encountered a fatal error";
// Looked for as well, because a real finding must still fail the test when both texts are in the
// output.
constexpr std::string_view leakFound = "ERROR: LeakSanitizer: detected memory leaks";

// Limits one read, not a message: a line of 10000 bytes arrives in three reads or more.
constexpr std::size_t readSize = 4096;

pid_t spawnHost(Core core, int socket, int errors)
{
    // The loopback service lives in this process: the child must neither hold its connections open, nor
    // inherit its indifference to SIGPIPE.
    posix_spawn_file_actions_t files;
    // The actions run in the order in which they are added. Closing everything above standard
    // error has to come last, or `socket` and `errors` would be gone before they are duplicated.
    // The duplicates don't inherit the close-on-exec flag, so they survive the start of the
    // program.
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, socket, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, socket, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, errors, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Without this flag, the set of signals above has no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::string program = TEST_HOST;
    std::string library = core == Core::Shipped ? SHIPPED_LIBRARY : QUICK_LIBRARY;
    char* const arguments[] = {program.data(), library.data(), nullptr};
    pid_t process = 0;
    // Returns the error number and doesn't report it through `errno`. Both objects are destroyed
    // before the check, so that the exception doesn't leak them.
    const int error = posix_spawn(&process, program.c_str(), &files, &attributes, arguments, environ);

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), program);
    return process;
}

// With no indentation the writer puts no line break between values, and it escapes those inside
// strings, so a message is exactly one line.
std::string toLine(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

} // namespace

std::set<std::string> exportsOfShippedLibrary()
{
    std::istringstream names(runCommand("nm -D --defined-only --format=just-symbols '" SHIPPED_LIBRARY "'"));
    return {std::istream_iterator<std::string>(names), {}};
}

HostProcess::HostProcess(Core core)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) {
        // Saved first, since `close` may overwrite `errno`.
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    socket = ends[0];
    process = spawnHost(core, ends[1], errors[1]);
    // The host must hold the only copies of these ends. If this process kept them open, the two
    // readers would never see the end of their streams.
    close(ends[1]);
    close(errors[1]);
    reader = std::thread(&HostProcess::readReplies, this);
    errorReader = std::thread(&HostProcess::readErrors, this, errors[0]);
}

HostProcess::~HostProcess()
{
    // Ends the host's input, upon which it finishes its open requests and exits. That closes its
    // end of the socket and so lets the reader return. Only then may the socket be closed, since
    // the reader still uses it.
    shutdown(socket, SHUT_WR);
    reader.join();
    close(socket);

    int status = 0;
    waitpid(process, &status, 0);
    errorReader.join();
    // A host that had crashed before `kill` reached it has another status, and still fails the
    // test.
    if (killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return;
    // The error text needs no lock here, because its reader has been joined. A host that was ended
    // by a signal isn't excused.
    if (WIFEXITED(status) && errorOutput.find(leakCheckFailed) != std::string::npos &&
        errorOutput.find(leakFound) == std::string::npos) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::cerr << "In " << (test ? test->name() : "a test environment")
                  << ", a host's leak check has failed on its own, so its leaks are unknown.\n";
        return;
    }
    // This is the raw status, so an exit code of 1 shows as 256.
    EXPECT_EQ(status, 0) << "The host process has crashed, or a sanitizer has found something.";
}

std::future<Json::Value> HostProcess::send(Json::Value request)
{
    std::future<Json::Value> result;
    {
        const std::lock_guard lock(mutex);
        if (ended)
            throw HostEnded();
        request["id"] = ++lastId;
        // Filed before the request is written, or a quick reply could arrive with nobody waiting
        // for it.
        result = waiting[lastId].get_future();
    }

    // When this fails the process has ended, which the reader is about to notice.
    const std::string line = toLine(request) + '\n';
    // Not `mutex`, because sending can block until the host reads, and meanwhile the reader needs
    // `mutex` to deliver replies.
    const std::lock_guard lock(writing);
    ::send(socket, line.data(), line.size(), MSG_NOSIGNAL);
    return result;
}

std::vector<Json::Value> HostProcess::takeNotifications()
{
    const std::lock_guard lock(mutex);
    return std::exchange(notifications, {});
}

void HostProcess::kill()
{
    // Held throughout, so that nobody learns of the end, and destroys this object, before we are done.
    const std::lock_guard lock(mutex);
    killed = true;
    ::kill(process, SIGKILL);
    siginfo_t ignored;
    // Waits for the death but leaves the process to be reaped by the destructor, which still needs
    // its status. Until then its number can't go to another process, so a second `kill` does no
    // harm.
    waitid(P_PID, static_cast<id_t>(process), &ignored, WEXITED | WNOWAIT);
}

void HostProcess::readReplies()
{
    std::string received;
    char buffer[readSize];
    for (ssize_t size = 0; (size = read(socket, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(size));
        // Takes out the complete lines. If one and a half have arrived, the half stays in
        // `received` until the next read completes it.
        for (std::size_t end = 0; (end = received.find('\n')) != std::string::npos;
             received.erase(0, end + 1)) {
            Json::Value message;
            if (Json::Reader().parse(received.substr(0, end), message) && message.isObject())
                receive(message);
            else
                ADD_FAILURE() << "The library has written to standard output: " << received.substr(0, end);
        }
    }

    const std::lock_guard lock(mutex);
    // Set under the same lock as the exceptions: a concurrent `send` either has its promise in
    // `waiting` by now, or sees `ended` and throws. No future is left without an outcome.
    ended = true;
    for (auto& [id, result] : waiting)
        result.set_exception(std::make_exception_ptr(HostEnded()));
}

void HostProcess::readErrors(int pipe)
{
    // Passed on as it comes, so that a host that hangs has shown what it has said.
    char buffer[readSize];
    for (ssize_t size = 0; (size = read(pipe, buffer, sizeof buffer)) != 0;) {
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            break;
        std::cerr.write(buffer, size).flush();
        const std::lock_guard lock(errorMutex);
        errorOutput.append(buffer, static_cast<std::size_t>(size));
        errorArrived.notify_all();
    }
    close(pipe);
    const std::lock_guard lock(errorMutex);
    // Wakes those who wait for a text that can no longer come, so they needn't sit out the full
    // minute.
    errorsEnded = true;
    errorArrived.notify_all();
}

bool HostProcess::waitForError(const std::string& text)
{
    // Only a bound for a test that fails: a host says what it has to say at once.
    constexpr auto patience = std::chrono::minutes(1);
    std::unique_lock lock(errorMutex);
    // Searches everything since the start, so a text that came before the call counts too. The
    // wait also ends with the stream, hence the second search, which runs under the same lock.
    return errorArrived.wait_for(lock, patience, [&] {
        return errorsEnded || errorOutput.find(text) != std::string::npos;
    }) && errorOutput.find(text) != std::string::npos;
}

void HostProcess::receive(const Json::Value& message)
{
    // `extract` removes the promise along with its id, so a second reply to that id is reported as
    // a failure, and the end of the host doesn't touch a promise that is already fulfilled.
    const std::lock_guard lock(mutex);
    if (message.isMember("callback"))
        notifications.push_back(message);
    else if (auto reply = waiting.extract(message["id"].asInt()))
        reply.mapped().set_value(message["result"]);
    else
        ADD_FAILURE() << "The host has answered a request that it wasn't sent, or one twice: "
                      << toLine(message);
}

} // namespace Halmora::Testing

// GoogleTest finds this through the namespace of `Value`, so it has to be in `Json`. Failed
// expectations then show the value as one line of JSON.
void Json::PrintTo(const Value& value, std::ostream* stream)
{
    *stream << Halmora::Testing::toLine(value);
}
