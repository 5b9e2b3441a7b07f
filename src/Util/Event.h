#pragma once

#include <boost/signals2/signal.hpp>

namespace Halmora::Util {

/// A signal that `Owner` holds and emits, and others connect to. Any thread may connect and emit; slots run
/// on the emitting thread.
template <class Signature, class Owner>
class Event : public boost::signals2::signal<Signature> {};

} // namespace Halmora::Util
