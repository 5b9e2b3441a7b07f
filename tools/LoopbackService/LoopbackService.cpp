/*
 * Takes requests from the HTTPS server's threads, answers them from the backend and spoils those
 * that a planned fault picks. In `serve`, a request is logged and numbered by `receiveHead`, given
 * its fault, carried out by `replyTo` and entered as finished before its reply goes out. One mutex
 * guards the backend, faults, hooks and log; it is free while hooks run, bodies are read and
 * replies are sent. The public members take the same mutex to change that state or copy it out.
 */
#include "LoopbackService/LoopbackService.h"

#include "LoopbackService/Backend.h"
#include "LoopbackService/HttpsServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Halmora::Loopback {

struct LoopbackService::Impl {
    struct PlannedFault {
        std::function<bool(const Request&)> matches;
        Fault fault;
        // The uses that are left. A fault at 0 stays in the list but is passed over.
        std::size_t times;
    };

    void serve(Exchange& exchange);
    Request receiveHead(const Exchange& exchange);
    Fault takeFault(const Request& request);
    std::optional<Reply> replyTo(Request& request, Exchange& exchange, const Fault& fault);
    Reply execute(const Request& request);
    void finish(Request request);

    // Stays above `backend` and `server`, which are built from it: members are initialised in the
    // order of declaration. It is const and used without the mutex.
    const Authorities authorities;

    /// Guards all below but the server.
    std::mutex mutex;
    Backend backend{authorities};
    std::vector<PlannedFault> faults;
    std::function<void(const Request&)> requestHook;
    std::function<void(const std::string&, const std::string&)> mailHook;
    // Only ever grows, so request number n stays at index n - 1.
    std::vector<Request> log;
    // Says how many have finished, not which: it can be 3 while request 2 still waits in a hook
    // and request 4 is done.
    std::size_t finishedCount = 0;
    std::condition_variable requestFinished;

    /// Comes last: its threads use everything else.
    HttpsServer server{authorities.server, [this](Exchange& exchange) { serve(exchange); }};
};

void LoopbackService::Impl::serve(Exchange& exchange)
{
    Request request = receiveHead(exchange);
    // The request needs its number by now, because faults from `failNth` match on it.
    const Fault fault = takeFault(request);
    std::optional<Reply> reply = replyTo(request, exchange, fault);

    // The log goes first, so that it is complete by the time the client returns.
    request.status = reply ? reply->status : 0;
    // `waitForRequests` may therefore return shortly before the reply's bytes are sent. A cut
    // reply is logged with its full status, a dropped one with 0.
    finish(std::move(request));

    // `cutAfter` is tested for presence, not for its value: a cut after 0 bytes still announces
    // the body and sends none of it.
    if (!reply)
        exchange.drop();
    else if (fault.cutAfter)
        exchange.sendCut(std::move(*reply), *fault.cutAfter);
    else
        exchange.send(std::move(*reply));
}

Request LoopbackService::Impl::receiveHead(const Exchange& exchange)
{
    Request request = exchange.head();
    request.user = authorities.userOf(exchange.clientCertificate());

    // Number and entry are made under one lock, or two requests arriving together could get the
    // same number. With 4 entries in the log, the new one is number 5 at index 4.
    std::unique_lock lock(mutex);
    request.number = log.size() + 1;
    // Logs a copy without body or status, so that a request shows up while it is still in
    // progress; `finish` overwrites it.
    log.push_back(request);
    // The copy lets the hook run after the unlock. The mutex isn't recursive, so a hook that
    // called the service under the lock would deadlock.
    const auto hook = requestHook;
    lock.unlock();

    if (hook)
        hook(request);
    return request;
}

/// A default `Fault` spoils nothing.
Fault LoopbackService::Impl::takeFault(const Request& request)
{
    // Matching and counting down happen under one lock, so that two requests can't both take the
    // last use. With `times` at 1, the first brings it to 0 and the second looks further down the
    // list.
    const std::lock_guard lock(mutex);
    for (PlannedFault& planned : faults) {
        if (planned.times > 0 && planned.matches(request)) {
            --planned.times;
            return planned.fault;
        }
    }
    return {};
}

/// Reads the body into the request and carries it out, as far as the fault allows.
std::optional<Reply> LoopbackService::Impl::replyTo(Request& request, Exchange& exchange, const Fault& fault)
{
    // The body must be in before `execute`, since the backend answers from the request alone. A
    // client that gives up halfway leaves the backend untouched.
    if (fault.readsBody) {
        std::optional<std::string> body = exchange.readBody();
        if (!body)
            return std::nullopt;
        request.body = std::move(*body);
    }

    // Without effect, `change` starts from a default reply with status 200 and no body.
    Reply reply = fault.takesEffect ? execute(request) : Reply();
    if (fault.change)
        fault.change(reply);
    // Checked after `change`, which may have emptied the body. `sendCut` has to hold back at least
    // one byte, so an empty body can't be cut. What `execute` did stays done even when nothing is
    // returned.
    if (!fault.replies || (fault.cutAfter && reply.body.empty()))
        return std::nullopt;
    return reply;
}

Reply LoopbackService::Impl::execute(const Request& request)
{
    // Answering and collecting the mail form one step, so that no other request's thread can take
    // this call's mail in between.
    std::unique_lock lock(mutex);
    Reply reply = backend.answer(request);
    const std::vector<Mail> mails = backend.accounts.takeMail();
    const auto hook = mailHook;
    lock.unlock();

    // Runs unlocked, so the hook may call the service itself.
    if (hook) {
        for (const Mail& mail : mails)
            hook(mail.email, mail.code);
    }
    return reply;
}

void LoopbackService::Impl::finish(Request request)
{
    const std::lock_guard lock(mutex);
    // Looked up again by number, because the log may have moved its entries in memory since
    // `receiveHead` added this one.
    Request& entry = log[request.number - 1];
    entry = std::move(request);
    ++finishedCount;
    // Wakes every waiter, as each may wait for a different count.
    requestFinished.notify_all();
}

// Building `Impl` starts the server as its last step, so requests can arrive before this returns.
// The exception for a failed listen comes out here.
LoopbackService::LoopbackService() : impl(std::make_unique<Impl>()) {}

// Defined here because `unique_ptr` needs the complete `Impl` to delete it.
LoopbackService::~LoopbackService() = default;

int LoopbackService::port() const
{
    return impl->server.port();
}

std::string LoopbackService::host() const
{
    return "127.0.0.1:" + std::to_string(port());
}

std::string LoopbackService::rootCaPem() const
{
    return impl->authorities.rootCa.certificatePem();
}

std::string LoopbackService::userCaPem() const
{
    return impl->authorities.userCa.certificatePem();
}

std::string LoopbackService::serverCaPem() const
{
    return impl->authorities.serverCa.certificatePem();
}

Credentials LoopbackService::addUser(const std::string& email, unsigned keyBits)
{
    // Made before the lock is taken, so that requests are still served while the key is generated.
    Credentials credentials = impl->authorities.newCredentials(email, keyBits);
    const std::lock_guard lock(impl->mutex);
    impl->backend.accounts.addVerified({email, credentials.certificatePem});
    return credentials;
}

std::string LoopbackService::invite(const std::string& email)
{
    const std::lock_guard lock(impl->mutex);
    return impl->backend.accounts.invite(email);
}

std::string LoopbackService::verificationCode(const std::string& email) const
{
    const std::lock_guard lock(impl->mutex);
    return impl->backend.accounts.verificationCode(email);
}

void LoopbackService::onMail(std::function<void(const std::string&, const std::string&)> hook)
{
    const std::lock_guard lock(impl->mutex);
    impl->mailHook = std::move(hook);
}

std::map<std::string, std::string> LoopbackService::stored() const
{
    const std::lock_guard lock(impl->mutex);
    return impl->backend.stored();
}

void LoopbackService::setEmptyEtag(EmptyEtag meaning)
{
    // Holds for requests carried out from now on, including one whose head is in but whose body is
    // still being read.
    const std::lock_guard lock(impl->mutex);
    impl->backend.storage.emptyEtag = meaning;
}

void LoopbackService::setQuota(Quota quota)
{
    // Data already stored isn't checked against the new limits; they count at the next upload that
    // grows or the next new share.
    const std::lock_guard lock(impl->mutex);
    impl->backend.storage.quota = quota;
}

void LoopbackService::setVersionVerdict(VersionVerdict verdict)
{
    const std::lock_guard lock(impl->mutex);
    impl->backend.verdict = verdict;
}

void LoopbackService::fail(const std::string& call, Fault fault, std::size_t times)
{
    // Compares the bare name, without "v1" or "v2" before it. The lock is left to `failWhen`, as
    // taking it twice would deadlock.
    failWhen([call](const Request& request) { return request.call == call; }, std::move(fault), times);
}

void LoopbackService::failNth(std::size_t n, Fault fault)
{
    const std::lock_guard lock(impl->mutex);
    // With 7 requests in the log, n = 1 gives number 8, which the next one gets. Requests that are
    // logged but unfinished count as past.
    const auto isNth = [number = impl->log.size() + n](const Request& request) {
        return request.number == number;
    };
    impl->faults.push_back({isNth, std::move(fault), 1});
}

void LoopbackService::failWhen(std::function<bool(const Request&)> matches, Fault fault, std::size_t times)
{
    const std::lock_guard lock(impl->mutex);
    impl->faults.push_back({std::move(matches), std::move(fault), times});
}

void LoopbackService::clearFaults()
{
    const std::lock_guard lock(impl->mutex);
    // A request that has already taken its fault keeps it, because `takeFault` hands out a copy.
    impl->faults.clear();
}

void LoopbackService::onRequest(std::function<void(const Request&)> hook)
{
    const std::lock_guard lock(impl->mutex);
    impl->requestHook = std::move(hook);
}

std::vector<Request> LoopbackService::requests() const
{
    const std::lock_guard lock(impl->mutex);
    return impl->log;
}

std::size_t LoopbackService::requestCount() const
{
    const std::lock_guard lock(impl->mutex);
    // Counts requests from the arrival of their heads, so it can be ahead of what
    // `waitForRequests` sees.
    return impl->log.size();
}

std::size_t LoopbackService::requestCount(const std::string& call) const
{
    const std::lock_guard lock(impl->mutex);
    return static_cast<std::size_t>(std::ranges::count(impl->log, call, &Request::call));
}

bool LoopbackService::waitForRequests(std::size_t count) const
{
    std::unique_lock lock(impl->mutex);
    // The count runs from the service's start, not from this call: after 3 finished requests,
    // waiting for 2 more takes `count` = 5. The mutex is released during the wait, or no request
    // could finish.
    return impl->requestFinished.wait_for(lock, std::chrono::minutes(1),
                                          [&] { return impl->finishedCount >= count; });
}

} // namespace Halmora::Loopback
