/*
 * Registers a handler with the loopback service that blocks the thread of each matching request
 * until the gate opens. Handler and gate share one `State`, which tells the test that a request
 * has come and tells the handler that it may go on. The gate doesn't close again, so later matches
 * pass at once.
 */
#include "support/Api/RequestGate.h"

#include <condition_variable>
#include <mutex>

namespace Halmora::Testing {

struct RequestGate::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
};

RequestGate::RequestGate(Loopback::LoopbackService& service, const std::string& call)
    : RequestGate(service, [call](const Loopback::Request& request) { return request.call == call; })
{}

RequestGate::RequestGate(Loopback::LoopbackService& service,
                         std::function<bool(const Loopback::Request&)> matches)
    : service(service), state(std::make_shared<State>())
{
    service.onRequest([matches = std::move(matches), state = state](const Loopback::Request& request) {
        if (!matches(request))
            return;
        std::unique_lock lock(state->mutex);
        state->reached = true;
        state->changed.notify_all();
        // Waiting releases the mutex, so that several requests can be held together and `open()`
        // can still get in.
        state->changed.wait(lock, [&] { return state->open; });
    });
}

RequestGate::~RequestGate()
{
    // Blocked requests wait without a limit, so removing the handler isn't enough: they also need
    // `open()`.
    service.onRequest({});
    open();
}

bool RequestGate::waitForRequest() const
{
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state->reached; });
}

void RequestGate::open()
{
    const std::lock_guard lock(state->mutex);
    state->open = true;
    state->changed.notify_all();
}

} // namespace Halmora::Testing
