#pragma once

#include "Util/NotCopyable.h"
#include "Util/Threads/NotificationHold.h"

#include <boost/signals2/signal.hpp>

#include <memory>

namespace Halmora::Facade {

/// A signal of the roaming profile. Its slots run on the emitting thread, but only once that thread has let
/// go of the profile's lock; if the signal is gone by then, they don't run. Any thread may connect and emit.
template <class... Arguments>
class ProfileSignal : Util::NotCopyable {
public:
    using Slot = std::function<void(const Arguments&...)>;

    boost::signals2::connection connect(Slot slot) const { return signal->connect(std::move(slot)); }

    void operator()(const Arguments&... arguments) const { emitter()(arguments...); }

    /// A slot that emits this signal, and may outlive it.
    Slot emitter() const
    {
        return [weak = std::weak_ptr(signal)](const Arguments&... arguments) {
            Util::NotificationHold::post([=] {
                if (const auto alive = weak.lock())
                    (*alive)(arguments...);
            });
        };
    }

private:
    using Signal = boost::signals2::signal<void(const Arguments&...)>;

    const std::shared_ptr<Signal> signal = std::make_shared<Signal>();
};

} // namespace Halmora::Facade
