#include "Api/Exports/Conversions.h"
#include "Util/Notifications.h"
#include "Util/Threads/NotificationHold.h"

#include <boost/thread/exceptions.hpp>

#include <atomic>

namespace Halmora::API {
namespace {

std::atomic<kel_sync_callback> syncCallback;
std::atomic<kel_changed_item_callback> changedItemCallback;
std::atomic<kel_caskel_state_callback> caskelStateCallback;
std::atomic<kel_version_status_callback> versionStatusCallback;

/// A string for a callback. It is ours until it is handed over.
class Gift : Util::NotCopyable {
public:
    explicit Gift(const std::wstring& text) : text(toC(text)) {}
    ~Gift() { kel_free_wstring(text); }

    std::uint32_t length() const { return text.length; }
    wchar_t* handOver() { return std::exchange(text.data, nullptr); }

private:
    kel_wstring text;
};

/// Calls the host once this thread holds no lock that a query would need. An interruption that a call from
/// the callback met goes on from here, on our side of the host's code.
template <class Callback, class Function>
void deliver(const std::atomic<Callback>& stored, Function call)
{
    if (!stored.load())
        return;
    Util::NotificationHold::post([&stored, call = std::move(call)] {
        if (const Callback callback = stored.load()) {
            bool isInterrupted = false;
            {
                const CallbackScope scope;
                call(callback);
                isInterrupted = scope.wasInterrupted();
            }
            if (isInterrupted)
                throw boost::thread_interrupted();
        }
    });
}

void onSyncAction(const std::wstring& label, FileType fileType, SyncActionType action,
                  const std::wstring& relativePath, float progress, const std::wstring& uriText,
                  bool finished, bool failed)
{
    deliver(syncCallback, [=](kel_sync_callback callback) {
        Gift words(label), path(relativePath), uri(uriText);
        callback(words.length(), words.handOver(), toC(fileType), toC(action), path.length(), path.handOver(),
                 progress, uri.length(), uri.handOver(), finished, failed);
    });
}

void onChangedItem(ChangedItemType type, const std::wstring& text)
{
    deliver(changedItemCallback, [=](kel_changed_item_callback callback) {
        const kel_wstring copy = toC(text);
        callback(toC(type), copy.length, copy.data);
    });
}

void onCaskelStateChanged(const Uri& group, CaskelLocalState state)
{
    deliver(caskelStateCallback, [=](kel_caskel_state_callback callback) {
        const kel_wstring uri = toC(group.toString());
        callback(uri.length, uri.data, toC(state));
    });
}

void onVersionStatus(VersionStatus status)
{
    deliver(versionStatusCallback, [=](kel_version_status_callback callback) { callback(status); });
}

void connectCallbacksOnce()
{
    static std::once_flag callbacksConnected;
    std::call_once(callbacksConnected, [] {
        syncActionSignal.connect(onSyncAction);
        changedItemSignal.connect(onChangedItem);
        caskelStateSignal.connect(onCaskelStateChanged);
        versionStatusSignal.connect(onVersionStatus);
    });
}

} // namespace
} // namespace Halmora::API

using namespace Halmora::API;

int32_t kel_set_callbacks(kel_sync_callback sync, kel_changed_item_callback changedItem,
                          kel_caskel_state_callback caskelState, kel_version_status_callback versionStatus)
{
    syncCallback = sync;
    changedItemCallback = changedItem;
    caskelStateCallback = caskelState;
    versionStatusCallback = versionStatus;
    perform(connectCallbacksOnce);
    return 0;
}
