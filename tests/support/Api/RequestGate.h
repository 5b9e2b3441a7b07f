#pragma once

#include "LoopbackService/LoopbackService.h"
#include "Util/NotCopyable.h"

#include <functional>
#include <memory>

namespace Halmora::Testing {

/// Keeps the requests of one call ("uploadfile"), or those that match, waiting at the service, until it is
/// opened or destroyed.
class RequestGate : Util::NotCopyable {
public:
    RequestGate(Loopback::LoopbackService& service, const std::string& call);
    /// Asked on the service's threads, several at once.
    RequestGate(Loopback::LoopbackService& service, std::function<bool(const Loopback::Request&)> matches);
    ~RequestGate();

    /// False when no request has come within a minute.
    bool waitForRequest() const;
    void open();

private:
    struct State;

    Loopback::LoopbackService& service;
    const std::shared_ptr<State> state;
};

} // namespace Halmora::Testing
