#pragma once

#include "Util/HalmoraError.h"
#include "Util/NotCopyable.h"

#include <utility>

namespace Halmora::API {

/// How a member holds the facade's lock.
enum FacadeLock {
    NoLock,
    SharedLock,
    ExclusiveLock
};

/// What has to be there for a member to run. Each includes those before it.
enum Precondition {
    NeedsNothing,
    NeedsCore,
    NeedsUser,
    NeedsLocalProfile
};

/// When a member may be called. Each includes those before it.
enum Availability {
    WhileRunning,
    /// For a member that changes no Caskel and no account at the service, and starts nothing.
    AfterDisposalToo,
    /// For one that waits for no other call either. From a callback it runs without the facade's lock: the
    /// call that caused the callback may hold it, with an exclusive one waiting behind.
    FromCallbacksToo
};

/// What the frame has to know of a member: `{SharedLock, NeedsUser}`. The name and the place are the
/// caller's.
struct Call {
    Call(FacadeLock lock, Precondition precondition, Availability availability = WhileRunning,
         const char* name = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
         int line = __builtin_LINE())
        : lock(lock),
          precondition(precondition),
          availability(availability),
          name(name),
          file(file),
          line(line)
    {}

    FacadeLock lock;
    Precondition precondition;
    Availability availability;
    const char* name;
    const char* file;
    int line;
};

/// Thrown by a member's work for arguments that it won't take. The frame logs it as it logs the calls that
/// it refuses itself, and reports nothing to the service: a host that repeats such a call does so thousands
/// of times a second. A member whose result is a code returns the refusal's.
struct Refusal {
    HalmoraError reason;
};

/// Marks the time that this thread spends in a callback of the host program. A call from a callback may
/// cause another, whose scope opens inside this one.
class CallbackScope : Util::NotCopyable {
public:
    CallbackScope() noexcept : outer(std::exchange(innermost, this)) {}
    ~CallbackScope() { innermost = outer; }

    static bool isOpen() noexcept { return innermost != nullptr; }

    /// An interruption can't unwind through the host's code. A call that meets one inside a callback
    /// returns its failure value, and the interruption is raised again once that callback has returned.
    static void noteInterruption() noexcept
    {
        if (innermost)
            innermost->interrupted = true;
    }
    /// Whether a call from this callback met an interruption.
    bool wasInterrupted() const noexcept { return interrupted; }

private:
    static inline thread_local CallbackScope* innermost = nullptr;
    CallbackScope* const outer;
    bool interrupted = false;
};

} // namespace Halmora::API
