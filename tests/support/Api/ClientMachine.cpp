#include "support/Api/ClientMachine.h"

#include <iostream>

namespace Halmora::Testing {
namespace {

namespace fs = std::filesystem;

void require(const Json::Value& result, int expected, const std::string& step)
{
    if (result != expected)
        throw std::runtime_error(step + " has returned " + testing::PrintToString(result));
}

} // namespace

Json::Value userPermission(const std::string& user, int permission)
{
    Json::Value json;
    json["user"] = user;
    json["permission"] = permission;
    return json;
}

ClientMachine::ClientMachine(Loopback::LoopbackService& service, Core core) : service(service), core(core)
{
    relaunch();
}

ClientMachine::~ClientMachine()
{
    host.reset();
    if (testing::Test::HasFailure() || std::uncaught_exceptions() > 0)
        std::cerr << "The error log of " << email << ":\n" << errorLog();
}

void ClientMachine::relaunch()
{
    host.emplace(core);
    call("kel_set_callbacks", true);
}

void ClientMachine::restart()
{
    relaunch();
    logIn(email);
}

int ClientMachine::init()
{
    return call("kel_core_init", profileDir, verboseLog ? 1 : 0, service.host(), service.host(),
                service.rootCaPem(), service.userCaPem(), service.serverCaPem())
        .asInt();
}

void ClientMachine::signUp(const std::string& user)
{
    init();
    require(call("kel_rp_pregen_usersignkey", 1), KEL_PREGEN_OK, "Making the key");
    require(call("kel_reg_register_user", profileDir, user, password, user.substr(0, user.find('@')),
                 "Tester", ""),
            KEL_USER_NOT_VERIFIED, "Registering");
    require(call("kel_reg_verify_code", service.verificationCode(user)), KEL_USER_VERIFIED, "Verifying");
    require(call("kel_reg_verify_check", password), KEL_USER_OK, "Completing the registration");
    finishLogIn(user);
}

void ClientMachine::logIn(const std::string& user)
{
    init();
    require(call("kel_rp_load_with_password", profileDir, user, password), KEL_USER_OK, "Logging in");
    finishLogIn(user);
}

void ClientMachine::finishLogIn(const std::string& user)
{
    email = user;
    call("kel_lp_init", profileDir);
    call("kel_init_groups");
}

std::string ClientMachine::createCaskel(const std::string& name)
{
    const Json::Value uri = call("kel_create_group", name, "kelvara");
    require(uri.isString() ? KEL_SUCCEEDED : KEL_FAILED, KEL_SUCCEEDED, "Creating the Caskel");
    mount(uri.asString());
    return uri.asString();
}

int ClientMachine::invite(const std::string& caskel, const std::string& invitee, int permission,
                          const std::string& invitationPassword)
{
    return call("kel_invite_user", caskel, userPermission(invitee, permission), invitationPassword).asInt();
}

void ClientMachine::share(const std::string& caskel, ClientMachine& guest, int permission)
{
    require(invite(caskel, guest.email, permission), KEL_SUCCEEDED, "Inviting");
    guest.call("kel_handle_messages");
    const Json::Value id = guest.call("kel_get_share_requests")[0]["requestId"];
    require(guest.call("kel_accept_share_request", id, ""), KEL_SUCCEEDED, "Accepting");
    call("kel_handle_messages");
    guest.call("kel_handle_messages");
    require(guest.call("kel_get_group", caskel)["status"], KEL_GROUP_READY, "Joining");
    guest.mount(caskel);
}

std::string ClientMachine::members(const std::string& caskel)
{
    const Json::Value group = call("kel_get_group", caskel);
    std::string text;
    for (const Json::Value& member : group["members"]) {
        text +=
            (text.empty() ? "" : ", ") + member["email"].asString() + " " + member["permission"].asString();
        text += member["pending"] == 1 ? "?" : "";
    }
    return text;
}

std::vector<Json::Value> ClientMachine::takeNotifications(const std::string& callback)
{
    std::vector<Json::Value> notifications = host->takeNotifications();
    std::erase_if(notifications, [&](const Json::Value& json) { return json["callback"] != callback; });
    return notifications;
}

std::string ClientMachine::errorLog() const
{
    return logOf("errorLog_");
}

std::string ClientMachine::traceLog() const
{
    return logOf("traceLog_");
}

std::string ClientMachine::logOf(const std::string& kind) const
{
    std::string text;
    std::error_code noLogs;
    for (const auto& entry : fs::recursive_directory_iterator(disk / "Logs", noLogs)) {
        if (entry.path().filename().string().starts_with(kind))
            text += readFile(entry.path());
    }
    return text;
}

int ClientMachine::timesLogged(HalmoraErrorCode code) const
{
    const std::string log = errorLog();
    const std::string mark = "(code " + std::to_string(code) + ",";
    int count = 0;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++count;
    return count;
}

} // namespace Halmora::Testing
