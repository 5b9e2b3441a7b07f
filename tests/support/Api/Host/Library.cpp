/*
 * Loads a shared library at run time and calls its exports by name with JSON arguments. A call
 * goes from the table of names to `invoke`, which reads the parameter types from the function's
 * type, builds the C arguments, and hands a result to `consume` for conversion and release. The
 * address is looked up through `find` at the moment of the call, so it stays right when the
 * library is closed and opened again. One mutex guards the handle and the set of used names, and
 * `open` has to come before a lookup.
 */
#include "Library.h"

#include "Records.h"

#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include <dlfcn.h>

namespace Halmora::Testing::Library {
namespace {

struct State {
    std::mutex mutex;
    void* handle = nullptr;
    std::set<std::string> used;
};

/// Never destroyed, like the table below: a test may exit while calls are running.
State& state = *new State;

// Must directly follow the `dl` function that failed, since `dlerror` reports the latest failure.
// Aborting ends the host by a signal, so the failure can't pass for a result of the library.
[[noreturn]] void giveUp()
{
    std::cerr << dlerror() << '\n';
    std::abort();
}

template <class Result, class... Parameters>
Json::Value invoke(Result (*function)(Parameters...), const Json::Value& arguments)
{
    // Pairs the parameters with the arguments by index: a function of two takes `arguments[0]` and
    // `arguments[1]`, and an argument that is missing reads as JSON's null. The `Argument`
    // temporaries own the memory behind the C values, and live until the function has returned.
    return [&]<std::size_t... i>(std::index_sequence<i...>)
    {
        if constexpr (std::is_void_v<Result>) {
            function(Argument<Parameters>(arguments[int(i)])...);
            return Json::Value();
        } else {
            return consume(function(Argument<Parameters>(arguments[int(i)])...));
        }
    }
    (std::index_sequence_for<Parameters...>());
}

// clang-format off
#define EXPORT(name) {#name, [](const Json::Value& arguments) { return invoke(LIBRARY_FUNCTION(name), arguments); }}
// clang-format on

const auto& exports = *new std::map<std::string, Json::Value (*)(const Json::Value&)>{
    EXPORT(kel_test),
    EXPORT(kel_core_init),
    EXPORT(kel_core_dispose),
    EXPORT(kel_send_error_details),
    EXPORT(kel_get_version_status),
    EXPORT(kel_get_version_uniqueid),
    EXPORT(kel_rp_load_with_password),
    EXPORT(kel_rp_load_with_masterkey),
    EXPORT(kel_rp_get_masterkey),
    EXPORT(kel_rp_pregen_usersignkey),
    EXPORT(kel_reg_register_user),
    EXPORT(kel_reg_verify_code),
    EXPORT(kel_reg_verify_resend),
    EXPORT(kel_reg_verify_check),
    EXPORT(kel_reg_delete_user),
    EXPORT(kel_rp_get_useremail),
    EXPORT(kel_rp_get_username),
    EXPORT(kel_rp_get_userfirstname),
    EXPORT(kel_rp_get_userlastname),
    EXPORT(kel_rp_get_additionaldata),
    EXPORT(kel_rp_set_additionaldata),
    EXPORT(kel_rp_delete_additionaldata),
    EXPORT(kel_rp_save),
    EXPORT(kel_rp_refresh),
    EXPORT(kel_lp_init),
    EXPORT(kel_lp_get_additionaldata),
    EXPORT(kel_lp_set_additionaldata),
    EXPORT(kel_lp_delete_additionaldata),
    EXPORT(kel_lp_save),
    EXPORT(kel_init_groups),
    EXPORT(kel_create_group),
    EXPORT(kel_get_group),
    EXPORT(kel_get_groups),
    EXPORT(kel_refresh_group),
    EXPORT(kel_leave_group),
    EXPORT(kel_delete_group),
    EXPORT(kel_mount_group),
    EXPORT(kel_unmount_group),
    EXPORT(kel_push),
    EXPORT(kel_add_push_hints),
    EXPORT(kel_push_hints),
    EXPORT(kel_pull),
    EXPORT(kel_invite_user),
    EXPORT(kel_remove_pending_user),
    EXPORT(kel_change_permission),
    EXPORT(kel_remove_user),
    EXPORT(kel_handle_messages),
    EXPORT(kel_get_share_requests),
    EXPORT(kel_accept_share_request),
    EXPORT(kel_decline_share_request),
    EXPORT(kel_remove_pending_caskel),
    EXPORT(kel_get_users),
    EXPORT(kel_get_friends),
    EXPORT(kel_get_cloud_info),
    EXPORT(kel_rp_set_cloud_credentials),
    EXPORT(kel_get_cloud_perf_stat),
};

} // namespace

void open(const std::string& path)
{
    const std::lock_guard lock(state.mutex);
    // Resolves the library's undefined functions now, so that a missing one fails here and not in
    // the middle of a later call.
    state.handle = dlopen(path.c_str(), RTLD_NOW);
    if (!state.handle)
        giveUp();
}

void close()
{
    const std::lock_guard lock(state.mutex);
    if (dlclose(state.handle) != 0)
        giveUp();
}

void* find(const char* name)
{
    const std::lock_guard lock(state.mutex);
    // The lock covers the lookup and not the call that follows, so calls from several threads can
    // overlap.
    state.used.insert(name);
    void* const function = dlsym(state.handle, name);
    if (!function)
        giveUp();
    return function;
}

Json::Value usedExports()
{
    const std::lock_guard lock(state.mutex);
    Json::Value names(Json::arrayValue);
    for (const std::string& name : state.used)
        names.append(name);
    return names;
}

Json::Value call(const std::string& name, const Json::Value& arguments)
{
    // Throws `std::out_of_range` for a name that isn't in the table.
    return exports.at(name)(arguments);
}

} // namespace Halmora::Testing::Library
