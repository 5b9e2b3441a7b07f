#include "Util/Threads/WriterFirstMutex.h"

namespace Halmora::Util {

void WriterFirstMutex::lock()
{
    Guard guard(mutex);
    waitToWrite(guard, [this](Guard& held) {
        changed.wait(held, [this] { return canWrite(); });
        return true;
    });
}

bool WriterFirstMutex::try_lock()
{
    const Guard guard(mutex);
    if (!canWrite())
        return false;
    writing = true;
    return true;
}

void WriterFirstMutex::unlock()
{
    const Guard guard(mutex);
    writing = false;
    changed.notify_all();
}

void WriterFirstMutex::lock_shared()
{
    Guard guard(mutex);
    changed.wait(guard, [this] { return canRead(); });
    ++readers;
}

bool WriterFirstMutex::try_lock_shared()
{
    const Guard guard(mutex);
    if (!canRead())
        return false;
    ++readers;
    return true;
}

void WriterFirstMutex::unlock_shared()
{
    const Guard guard(mutex);
    if (--readers == 0 && waitingWriters > 0)
        changed.notify_all();
}

void WriterFirstMutex::lock_upgrade()
{
    Guard guard(mutex);
    changed.wait(guard, [this] { return canRead() && !upgrading; });
    upgrading = true;
}

void WriterFirstMutex::unlock_upgrade()
{
    const Guard guard(mutex);
    upgrading = false;
    changed.notify_all();
}

} // namespace Halmora::Util
