#pragma once

#include "Api/halmora.h"
#include "LoopbackService/LoopbackService.h"
#include "support/Api/HostProcess.h"
#include "support/Sync/Machines.h"

#include <optional>

namespace Halmora::Testing {

/// One computer: a disk, and a process that uses the shared library through its C interface. The disk
/// outlives the process, so a test can kill that at any request and go on:
///
///     service.onRequest([&](const Loopback::Request& request) {
///         if (request.number == n)
///             alice.kill();
///     });
///     EXPECT_THROW(alice.push(), HostEnded);
///     alice.restart();
///
/// The verbs throw when a step that they take for granted fails. `kill`, `call` and `begin` may be used from
/// any thread.
class ClientMachine : Util::NotCopyable {
public:
    /// Everyone's.
    static constexpr char password[] = "correct h\u00F6rse";

    /// Loads the library, sets the callbacks, and calls nothing else.
    explicit ClientMachine(Loopback::LoopbackService& service, Core core = Core::Quick);
    /// Shows the error log when the test has failed.
    ~ClientMachine();

    /// See `HostProcess` for the arguments and results.
    template <class... Arguments>
    std::future<Json::Value> begin(const std::string& name, const Arguments&... arguments)
    {
        return host->send(HostProcess::request(name, arguments...));
    }

    template <class... Arguments>
    Json::Value call(const std::string& name, const Arguments&... arguments)
    {
        return begin(name, arguments...).get();
    }

    /// Returns what `kel_core_init` does. It logs verbosely when `verboseLog` is set.
    int init();
    /// Initialises, registers, verifies, and loads the local profile.
    void signUp(const std::string& email);
    /// Initialises, logs in, and loads the local profile and the Caskels.
    void logIn(const std::string& email);

    /// Ends the process unless it has ended, and starts another that has called nothing.
    void relaunch();
    /// The same, and then logs the user in again.
    void restart();
    void kill() { host->kill(); }
    bool waitForError(const std::string& text) { return host->waitForError(text); }

    /// Makes a Caskel and mounts it at `folder`. Returns its Uri.
    std::string createCaskel(const std::string& name);
    void mount(const std::string& caskel) { call("kel_mount_group", caskel, folder); }
    int invite(const std::string& caskel, const std::string& invitee, int permission,
               const std::string& invitationPassword = "");
    /// The whole exchange, after which the guest has mounted the Caskel at his `folder`.
    void share(const std::string& caskel, ClientMachine& guest, int permission = KEL_PERMISSION_EDITOR);
    /// The addresses, each with its permission, and with a "?" when it is only invited: "a@b.c 4, d@e.f 2?".
    std::string members(const std::string& caskel);

    int push() { return call("kel_push", folder).asInt(); }
    void pull() { call("kel_pull", folder); }
    void write(const std::string& name, std::string_view content) const { writeFile(folder / name, content); }
    Tree tree() const { return treeOf(folder); }

    /// Those of one callback: "sync", "changedItem", "caskelState" or "versionStatus". Forgets all.
    std::vector<Json::Value> takeNotifications(const std::string& callback);
    /// Of all runs on this machine.
    std::string errorLog() const;
    std::string traceLog() const;
    int timesLogged(HalmoraErrorCode code) const;

    Loopback::LoopbackService& service;
    const TempDir disk;
    const std::string profileDir = disk / "Profile/";
    const std::filesystem::path folder = disk / "Folder";
    /// Of whoever has last signed up or logged in.
    std::string email;
    bool verboseLog = false;
    std::optional<HostProcess> host;

private:
    void finishLogIn(const std::string& user);
    std::string logOf(const std::string& kind) const;

    const Core core;
};

/// A `kel_user_permission`.
Json::Value userPermission(const std::string& user, int permission);

} // namespace Halmora::Testing
