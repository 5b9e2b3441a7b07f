/*
 * Finds the call that a request names, checks who may make it, runs it and turns refusals into
 * replies. The table of calls is built once, with handlers bound to the accounts, message boxes
 * and storage inside this object. answer() matches path and method, then run() judges the client's
 * version and the user before the handler sees the request. stored() collects what all the parts
 * hold into a single map.
 */
#include "LoopbackService/Backend.h"

#include <algorithm>

namespace Halmora::Loopback {

// Initialization follows the declarations: accounts before boxes, which is given it, and calls
// last, when all the parts that its handlers point to exist.
Backend::Backend(const Authorities& authorities) : accounts(authorities), boxes(accounts), calls(listCalls())
{}

std::vector<Backend::Call> Backend::listCalls()
{
    using enum Caller;
    // Binds a pointer to the part. Binding the part itself would copy it, and the handlers would
    // change the copy. The pointers also tie the table to this one object.
    const auto on = [](auto& part, auto member) { return std::bind_front(member, &part); };
    return {
        {"GET", "/v1/getversion", AnyClient, [](const Request&) { return Reply(); }},
        {"POST", "/v1/senderror", AnyClient, on(*this, &Backend::sendError)},

        {"POST", "/v1/register", AnyClient, on(accounts, &Accounts::registerUser)},
        {"GET", "/validate", Browser, on(accounts, &Accounts::validate)},
        {"GET", "/v1/resendverifyemail", AnyClient, on(accounts, &Accounts::resendVerifyEmail)},
        {"GET", "/v1/deleteuser", AnyClient, on(accounts, &Accounts::deleteUser)},
        {"GET", "/v1/getchallenge", AnyClient, on(accounts, &Accounts::getChallenge)},
        {"GET", "/v1/getcertificate", AnyClient, on(accounts, &Accounts::getCertificate)},
        {"GET", "/v1/getroamingprofile", AnyClient, on(accounts, &Accounts::getRoamingProfile)},
        {"GET", "/v2/downloadroamingprofile", CertifiedUser, on(accounts, &Accounts::downloadRoamingProfile)},
        {"POST", "/v1/uploadroamingprofile", CertifiedUser, on(accounts, &Accounts::uploadRoamingProfile)},

        {"POST", "/v1/sendmessage", CertifiedUser, on(boxes, &MessageBoxes::send)},
        {"POST", "/v1/sendinvite", CertifiedUser, on(boxes, &MessageBoxes::sendInvite)},
        {"POST", "/v1/sendrequest", CertifiedUser, on(boxes, &MessageBoxes::send)},
        {"POST", "/v1/sendok", CertifiedUser, on(boxes, &MessageBoxes::send)},
        {"POST", "/v1/replytoinvite", CertifiedUser, on(boxes, &MessageBoxes::reply)},
        {"POST", "/v1/replytorequest", CertifiedUser, on(boxes, &MessageBoxes::reply)},
        {"POST", "/v1/setread", CertifiedUser, on(boxes, &MessageBoxes::setRead)},
        {"GET", "/v1/getmessages", CertifiedUser, on(boxes, &MessageBoxes::getMessages)},
        {"GET", "/v1/getallmessages", CertifiedUser, on(boxes, &MessageBoxes::getAllMessages)},

        {"GET", "/v1/getaccountinfo", CertifiedUser, on(storage, &Storage::getAccountInfo)},
        {"POST", "/v1/createshare", CertifiedUser, on(storage, &Storage::createShare)},
        {"POST", "/v1/deleteshare/", CertifiedUser, on(storage, &Storage::deleteShare)},
        {"GET", "/v1/getpermissions/", CertifiedUser, on(storage, &Storage::getPermissions)},
        {"POST", "/v1/setpermission/", CertifiedUser, on(storage, &Storage::setPermission)},
        {"GET", "/v1/getchanges/", CertifiedUser, on(storage, &Storage::getChanges)},
        {"POST", "/v1/uploadfile/", CertifiedUser, on(storage, &Storage::uploadFile)},
        {"GET", "/v1/downloadfile/", CertifiedUser, on(storage, &Storage::downloadFile)},
        {"POST", "/v1/deletefile/", CertifiedUser, on(storage, &Storage::deleteFile)},
    };
}

Reply Backend::answer(const Request& request)
{
    // For "/v1/getchanges/abc?x=1" the path is "/v1/getchanges/abc". Without a "?" find returns
    // npos, and substr takes the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    const auto call = std::ranges::find_if(calls, [&](const Call& candidate) {
        // An entry that ends in "/" matches as a prefix, so "/v1/getchanges/" takes the path
        // above. Other entries must match in full: "/v1/register/abc" is not found. The first
        // match wins, so no prefix may hide a later entry.
        return candidate.path.ends_with('/') ? path.starts_with(candidate.path) : path == candidate.path;
    });
    if (call == calls.end())
        return pageReply(Status::notFound);
    if (call->method != request.method)
        return pageReply(Status::methodNotAllowed);

    Reply reply = run(*call, request);
    // Error replies from run() carry the warning too; the two page replies above are returned
    // without it.
    if (verdict == VersionVerdict::Outdated && call->caller != Caller::Browser)
        reply.headers["Warning"] = "300 loopback \"A newer client is available\"";
    return reply;
}

std::map<std::string, std::string> Backend::stored() const
{
    std::map<std::string, std::string> all;
    accounts.addStoredTo(all);
    boxes.addStoredTo(all);
    storage.addStoredTo(all);
    // Reports are numbered from 1 in order of arrival: "errors/1", "errors/2". The prefix keeps
    // these keys apart from those of accounts and profiles.
    for (std::size_t i = 0; i < errorReports.size(); ++i)
        all["errors/" + std::to_string(i + 1)] = errorReports[i];
    return all;
}

// Although this member is const, the handlers change the parts through the pointers bound in
// listCalls.
Reply Backend::run(const Call& call, const Request& request) const
{
    // The version is judged before the certificate, so an unsupported client learns that it is
    // unsupported even when it has no certificate.
    if (verdict == VersionVerdict::Unsupported && call.caller != Caller::Browser)
        return errorReply("ClientUnsupported");
    if (call.caller == Caller::CertifiedUser && request.user.empty())
        return errorReply("Forbidden");
    try {
        // Only a Refusal becomes an error reply, named by its text. Any other exception passes on
        // to the caller of answer().
        return call.run(request);
    } catch (const Refusal& refusal) {
        return errorReply(refusal.what());
    }
}

Reply Backend::sendError(const Request& request)
{
    const Json::Value report = jsonBody(request);
    // The body must be a single JSON string; an object or array is refused.
    if (!report.isString())
        throw Refusal("BadInput");
    errorReports.push_back(report.asString());
    return {};
}

} // namespace Halmora::Loopback
