#pragma once

#include "LoopbackService/LoopbackService.h"
#include "Util/NotCopyable.h"

#include <memory>

namespace Halmora::Testing {

/// Keeps the requests of one call ("uploadfile") waiting at the service, until it is opened or destroyed.
class RequestGate : Util::NotCopyable {
public:
    RequestGate(Loopback::LoopbackService& service, const std::string& call);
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
