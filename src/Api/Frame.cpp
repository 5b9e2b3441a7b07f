#include "Api/GlobalUserObjects.h"
#include "LowLevel/IVersionStatusProvider.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"

#include <boost/thread/exceptions.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <shared_mutex>

namespace Halmora::API {
namespace {

bool meets(const Session& session, Precondition precondition)
{
    switch (precondition) {
    case NeedsNothing: return true;
    case NeedsCore: return session.versionStatusProvider != nullptr;
    case NeedsUser: return session.rpTransactions != nullptr;
    case NeedsLocalProfile: return session.localProfile != nullptr;
    }
    return false;
}

HalmoraError refusal(const Call& call, HalmoraErrorCode code)
{
    return HalmoraError(call.line, call.file, code);
}

/// A host that polls repeats a refused call thousands of times a second. Its refusal is written once, and
/// after that, at most once an interval, with how often it came since.
class RefusalLog {
public:
    static constexpr std::chrono::minutes interval{1};

    void write(const Call& call, HalmoraErrorCode code) { write(call, refusal(call, code)); }

    /// Counted by the call and the code, whatever else the reason says.
    void write(const Call& call, const HalmoraError& reason)
    {
        // One that comes before the log is open must not hide the first that would be written.
        if (!Util::isLogged(SeverityLevel::Error))
            return;
        const auto now = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        auto [seen, first] = repeats.try_emplace({call.name, reason.code}, Repeat{now});
        if (first) {
            lock.unlock();
            HALMORA_LOG(Error, HalmoraError(reason).addParameter("Call", call.name));
            return;
        }
        Repeat& repeat = seen->second;
        ++repeat.since;
        if (now - repeat.written < interval)
            return;
        const int since = std::exchange(repeat.since, 0);
        repeat.written = now;
        lock.unlock();
        HALMORA_LOG(
            Error,
            HalmoraError(reason).addParameter("Call", call.name).addParameter("TimesSinceLastRecord", since));
    }

private:
    struct Repeat {
        std::chrono::steady_clock::time_point written;
        int since = 0;
    };

    std::mutex mutex;
    std::map<std::pair<std::string_view, HalmoraErrorCode>, Repeat> repeats;
};

RefusalLog& refusalLog()
{
    // Never destroyed, like the facade: calls may be refused while the process exits.
    alignas(RefusalLog) static std::byte storage[sizeof(RefusalLog)];
    static RefusalLog* const log = new (storage) RefusalLog;
    return *log;
}

HalmoraError uncaught(const Call& call, const char* description)
{
    return HalmoraError(call.line, call.file, HEC_UncaughtRuntimeError)
        .addParameter("Description", description);
}

std::wstring uncaughtReport(const Call& call, const std::string& description)
{
    return StringHelper::toWideLossy(Util::logText("Uncaught unknown exception in facade:", description,
                                                   " File: ", call.file, " Line: ", call.line));
}

} // namespace

void GlobalUserObjects::frame(const Call& call, const Work& work)
{
    const Util::LogScope scope(call.name, call.file, call.line);
    HALMORA_LOG(Normal, "Facade::", call.name, " called");
    try {
        runIfAllowed(call, work);
    } catch (const boost::thread_interrupted&) {
        throw; // The pool is stopping, and this thread is one of its workers.
    } catch (const Refusal& refused) {
        refusalLog().write(call, refused.reason);
    } catch (...) {
        reportCurrentFailure(call);
    }
}

void GlobalUserObjects::runIfAllowed(const Call& call, const Work& work)
{
    const bool fromCallback = CallbackScope::isOpen();
    if (fromCallback && call.availability != FromCallbacksToo) {
        refusalLog().write(call, HEC_PossibleDeadlockError);
        return;
    }

    std::shared_lock shared(facadeMutex, std::defer_lock);
    std::unique_lock exclusive(facadeMutex, std::defer_lock);
    if (call.lock == SharedLock && !fromCallback)
        shared.lock();
    else if (call.lock == ExclusiveLock)
        exclusive.lock();

    // Declared first, so that the copy of the session is gone when it stops being counted.
    Util::ScopeGuard counted(
        [&] {
            const std::lock_guard lock(coreStateMutex);
            if (--sessionUsers == 0)
                sessionUnused.notify_all();
        },
        false);
    std::optional<Session> session = admit(call);
    if (!session) {
        refusalLog().write(call, HEC_NotPermittedOperation);
        return;
    }
    counted.active = call.precondition != NeedsNothing;
    work(*session);
}

std::optional<Session> GlobalUserObjects::admit(const Call& call)
{
    const std::lock_guard lock(coreStateMutex);
    if (exiting || !meets(current, call.precondition))
        return std::nullopt;
    if (call.precondition == NeedsNothing)
        return Session();
    if (call.availability == WhileRunning && coreState != CoreState::Initialised)
        return std::nullopt;

    std::optional<Session> session = current;
    ++sessionUsers;
    return session;
}

void GlobalUserObjects::publish(const Session& session)
{
    // Declared first, so that what it replaces is released after the lock.
    Session copy = session;
    const std::lock_guard lock(coreStateMutex);
    std::swap(current, copy);
}

void GlobalUserObjects::reportCurrentFailure(const Call& call)
{
    try {
        throw;
    } catch (const HalmoraError& error) {
        HALMORA_LOG(Error, error);
        sendErrorDetails(error.toWideString());
    } catch (const std::exception& error) {
        HALMORA_LOG(Error, uncaught(call, error.what()));
        sendErrorDetails(uncaughtReport(call, std::string(" ") + error.what()));
    } catch (...) {
        HALMORA_LOG(Error, uncaught(call, "Unknown exception"));
        sendErrorDetails(uncaughtReport(call, ""));
    }
}

void GlobalUserObjects::sendErrorDetails(const std::wstring& text)
{
    // Not in the frame: a report that fails must not lead to another.
    const Call call(NoLock, NeedsCore, AfterDisposalToo);
    HALMORA_LOG_SCOPE();
    HALMORA_LOG(Normal, "Facade::sendErrorDetails called");
    try {
        runIfAllowed(call, [&](const Session& session) { session.versionStatusProvider->sendError(text); });
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const std::exception& error) {
        HALMORA_LOG(Error, uncaught(call, error.what()));
    } catch (...) {
        HALMORA_LOG(Error, uncaught(call, "Unknown exception"));
    }
}

} // namespace Halmora::API
