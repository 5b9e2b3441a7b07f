// The host program may exit, or close the library, while the core's workers and its own threads are in the
// middle of a transfer. They must have left before the logger, libcurl and the signals are destroyed.

#include "Api/GlobalUserObjects.h"
#include "LowLevel/Http/Pacing.h"
#include "Util/Logging.h"
#include "Util/Notifications.h"

#include <future>
#include <mutex>
#include <thread>

#include <cxxabi.h>
#include <dlfcn.h>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker defines it.
extern "C" void* __dso_handle;

namespace Halmora::API {
namespace {

/// Our own code leaves in a moment. This is for a thread that is held up in a callback, perhaps the very
/// thread that exits.
constexpr std::chrono::seconds exitPatience{10};

} // namespace

GlobalUserObjects& GlobalUserObjects::instance()
{
    alignas(GlobalUserObjects) static std::byte storage[sizeof(GlobalUserObjects)];
    static GlobalUserObjects* const facade = new (storage) GlobalUserObjects;
    return *facade;
}

void GlobalUserObjects::keepLibraryLoaded()
{
    // No wait could make unloading safe: a thread whose call has just ended still runs our code.
    static const char insideTheLibrary = 0;
    Dl_info library;
    if (dladdr(&insideTheLibrary, &library) != 0)
        dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void GlobalUserObjects::shutDownAtExit()
{
    // Exit handlers and destructors run in the reverse order of their registration. What the core's threads
    // use lives until after every handler (`HALMORA_DESTROYED_LAST`), and the libraries below register theirs
    // on first use, which the first initialisation has made by the time it calls this. Registering again
    // would only add to the handlers that the process keeps until it ends.
    static std::once_flag registered;
    std::call_once(registered, [] {
        const auto handler = [](void*) {
            try {
                instance().shutDown();
            } catch (...) {
                HALMORA_LOG(Critical, HALMORA_CURRENT_ERROR());
            }
        };
        // Like a destructor, this belongs to the library and runs when that is unloaded. `atexit` needn't.
        abi::__cxa_atexit(handler, nullptr, &__dso_handle);
    });
}

void GlobalUserObjects::shutDown()
{
    Session running;
    {
        const std::lock_guard lock(coreStateMutex);
        if (std::exchange(exiting, true))
            return;
        running = current;
    }

    // What the host's callbacks use may be gone already.
    syncActionSignal.disconnect_all_slots();
    changedItemSignal.disconnect_all_slots();
    caskelStateSignal.disconnect_all_slots();
    versionStatusSignal.disconnect_all_slots();

    facadeCanSyncProvider.canSyncFlag = false;
    LowLevel::Impl::abortAllRequests();

    // On a thread of its own, so that the wait can end.
    std::packaged_task<void()> windDown([this, running = std::move(running)]() mutable {
        std::exchange(running, {}).stopSyncing();
        const std::lock_guard lock(facadeMutex);
        endSession();
        preGeneratedSignKey.reset();
    });
    const std::future<void> woundDown = windDown.get_future();
    std::thread thread(std::move(windDown));
    if (woundDown.wait_for(exitPatience) == std::future_status::ready)
        thread.join();
    else
        thread.detach();

    Util::stopLogging();
}

} // namespace Halmora::API
