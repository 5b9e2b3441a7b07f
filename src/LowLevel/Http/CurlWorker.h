#pragma once

#include "LowLevel/Http/CurlConnection.h"

namespace Halmora::LowLevel::Impl {

/// One half of an operation: its request or its response. The connection keeps its workers alive, and whoever
/// uses a worker keeps the connection alive.
class CurlWorker : Util::NotCopyable {
public:
    explicit CurlWorker(std::weak_ptr<CurlConnection> connection) : owner(std::move(connection)) {}
    virtual ~CurlWorker() = default;

    /// Starts afresh, for another attempt too, and sets this half's options.
    virtual void prepare(CurlOptions& options) = 0;
    /// False when the body is streamed, so that the caller has to pump the transfer.
    virtual bool isSimple() const { return true; }

    /// Throws `std::bad_weak_ptr` when it is gone.
    std::shared_ptr<CurlConnection> connection() const { return std::shared_ptr<CurlConnection>(owner); }

private:
    std::weak_ptr<CurlConnection> owner;
};

} // namespace Halmora::LowLevel::Impl
