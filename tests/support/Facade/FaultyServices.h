#pragma once

#include "LowLevel/IMessageService.h"
#include "LowLevel/IRoamingProfileProvider.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Halmora::Testing {

/// Stands in the way of one kind of call to a service. Any thread may use it.
class Tap {
public:
    using Call = std::function<HalmoraErrorCode()>;
    /// Gets the real call, which it may make or not.
    using Hook = std::function<HalmoraErrorCode(const Call&)>;

    /// Each hook takes one of the next calls, in order.
    void once(Hook hook);
    void failOnce(HalmoraErrorCode code);
    /// Runs the action while the next call is on its way.
    void beforeNext(std::function<void()> action);
    /// The next call is carried out, but reports a network error.
    void loseNextAnswer();

    int calls() const;
    HalmoraErrorCode pass(const Call& call);

private:
    mutable std::mutex mutex;
    std::deque<Hook> hooks;
    int count = 0;
};

class FaultyProfileProvider final : public LowLevel::IRoamingProfileProvider {
public:
    explicit FaultyProfileProvider(std::shared_ptr<IRoamingProfileProvider> real) : real(std::move(real)) {}

    HalmoraErrorCode getRoamingProfile(const std::wstring& email, const std::wstring& password,
                                       std::wstring& etag, SecByteBlock& profile) override;
    HalmoraErrorCode downloadRoamingProfile(const SecByteBlock& certificate, const SecByteBlock& key,
                                            std::wstring& etag, SecByteBlock& profile) override;
    HalmoraErrorCode uploadRoamingProfile(const SecByteBlock& certificate, const SecByteBlock& key,
                                          std::wstring& etag, const SecByteBlock& profile) override;

    Tap downloads;
    Tap uploads;

private:
    const std::shared_ptr<IRoamingProfileProvider> real;
};

class FaultyMessageService final : public LowLevel::IMessageService {
public:
    using Text = const std::wstring&;

    explicit FaultyMessageService(std::shared_ptr<IMessageService> real) : real(std::move(real)) {}

    HalmoraErrorCode sendMessage(Text sender, Text recipient, const SecByteBlock& data) override;
    HalmoraErrorCode sendInvite(Text sender, Text recipient, const SecByteBlock& data) override;
    HalmoraErrorCode sendRequest(Text sender, Text recipient, const SecByteBlock& data) override;
    HalmoraErrorCode sendOk(Text sender, Text recipient, const SecByteBlock& data) override;
    HalmoraErrorCode replyToInvite(std::uint64_t id, Text sender, Text recipient,
                                   const SecByteBlock& data) override;
    HalmoraErrorCode replyToRequest(std::uint64_t id, Text sender, Text recipient,
                                    const SecByteBlock& data) override;
    HalmoraErrorCode setRead(std::uint64_t id) override;
    HalmoraErrorCode getMessages(std::deque<LowLevel::ServiceMessage>& messages) override;
    HalmoraErrorCode getAllMessages(std::deque<LowLevel::ServiceMessage>& messages) override;

    /// Passes no tap.
    std::size_t unreadCount();

    Tap sends;
    Tap acknowledgements;
    Tap fetches;

private:
    const std::shared_ptr<IMessageService> real;
};

} // namespace Halmora::Testing
