/*
 * Puts a `Tap` between the callers of the profile and message services and the real ones. Each
 * overridden method wraps its real call in a lambda and hands it to the tap for its kind of work,
 * which counts it and then either runs it or gives it to the oldest queued hook. A hook is used up
 * by one call, and with none queued the calls go straight through. Related methods share a tap, so
 * a hook meets whichever of them is called first.
 */
#include "support/Facade/FaultyServices.h"

namespace Halmora::Testing {

void Tap::once(Hook hook)
{
    const std::lock_guard lock(mutex);
    hooks.push_back(std::move(hook));
}

void Tap::failOnce(HalmoraErrorCode code)
{
    // The hook ignores the call it gets, so the real service never sees this request.
    once([code](const Call&) { return code; });
}

void Tap::beforeNext(std::function<void()> action)
{
    // The action has finished before the real call starts, so whatever it changes at the service
    // is what the call then meets.
    once([action = std::move(action)](const Call& call) {
        action();
        return call();
    });
}

void Tap::loseNextAnswer()
{
    // The real result is dropped, even if it was an error. Whatever the service wrote to the
    // caller's reference arguments, such as the etag, stays written.
    once([](const Call& call) {
        call();
        return HEC_LowLevelNetworkConnectionError;
    });
}

int Tap::calls() const
{
    const std::lock_guard lock(mutex);
    return count;
}

HalmoraErrorCode Tap::pass(const Call& call)
{
    Hook hook;
    {
        // The lock covers only the count and the queue. The hook runs after it is released, since
        // the mutex isn't recursive and a hook may itself queue hooks or cause calls that pass
        // this tap.
        const std::lock_guard lock(mutex);
        // Calls that a hook then fails are counted too. After `failOnce()` and `beforeNext()`, the
        // first call fails, the second runs the action, the third goes straight through, and
        // `calls()` gives 3.
        ++count;
        if (!hooks.empty()) {
            hook = std::move(hooks.front());
            hooks.pop_front();
        }
    }
    return hook ? hook(call) : call();
}

HalmoraErrorCode FaultyProfileProvider::getRoamingProfile(const std::wstring& email,
                                                          const std::wstring& password, std::wstring& etag,
                                                          SecByteBlock& profile)
{
    return downloads.pass([&] { return real->getRoamingProfile(email, password, etag, profile); });
}

HalmoraErrorCode FaultyProfileProvider::downloadRoamingProfile(const SecByteBlock& certificate,
                                                               const SecByteBlock& key, std::wstring& etag,
                                                               SecByteBlock& profile)
{
    return downloads.pass([&] { return real->downloadRoamingProfile(certificate, key, etag, profile); });
}

HalmoraErrorCode FaultyProfileProvider::uploadRoamingProfile(const SecByteBlock& certificate,
                                                             const SecByteBlock& key, std::wstring& etag,
                                                             const SecByteBlock& profile)
{
    return uploads.pass([&] { return real->uploadRoamingProfile(certificate, key, etag, profile); });
}

HalmoraErrorCode FaultyMessageService::sendMessage(Text sender, Text recipient, const SecByteBlock& data)
{
    return sends.pass([&] { return real->sendMessage(sender, recipient, data); });
}

HalmoraErrorCode FaultyMessageService::sendInvite(Text sender, Text recipient, const SecByteBlock& data)
{
    return sends.pass([&] { return real->sendInvite(sender, recipient, data); });
}

HalmoraErrorCode FaultyMessageService::sendRequest(Text sender, Text recipient, const SecByteBlock& data)
{
    return sends.pass([&] { return real->sendRequest(sender, recipient, data); });
}

HalmoraErrorCode FaultyMessageService::sendOk(Text sender, Text recipient, const SecByteBlock& data)
{
    return sends.pass([&] { return real->sendOk(sender, recipient, data); });
}

HalmoraErrorCode FaultyMessageService::replyToInvite(std::uint64_t id, Text sender, Text recipient,
                                                     const SecByteBlock& data)
{
    return sends.pass([&] { return real->replyToInvite(id, sender, recipient, data); });
}

HalmoraErrorCode FaultyMessageService::replyToRequest(std::uint64_t id, Text sender, Text recipient,
                                                      const SecByteBlock& data)
{
    return sends.pass([&] { return real->replyToRequest(id, sender, recipient, data); });
}

HalmoraErrorCode FaultyMessageService::setRead(std::uint64_t id)
{
    return acknowledgements.pass([&] { return real->setRead(id); });
}

HalmoraErrorCode FaultyMessageService::getMessages(std::deque<LowLevel::ServiceMessage>& messages)
{
    return fetches.pass([&] { return real->getMessages(messages); });
}

HalmoraErrorCode FaultyMessageService::getAllMessages(std::deque<LowLevel::ServiceMessage>& messages)
{
    return fetches.pass([&] { return real->getAllMessages(messages); });
}

std::size_t FaultyMessageService::unreadCount()
{
    // Asking the real service directly leaves the hooks queued for `fetches` and its count
    // untouched.
    std::deque<LowLevel::ServiceMessage> unread;
    real->getMessages(unread);
    return unread.size();
}

} // namespace Halmora::Testing
