#pragma once

#include "Util/Bytes.h"
#include "Util/HalmoraErrorCodes.h"
#include "Util/NotCopyable.h"

#include <cstdint>
#include <deque>
#include <string>

namespace Halmora::LowLevel {

/// One message of a message box. The service gives the id, and doesn't look into the data.
struct ServiceMessage {
    std::uint64_t messageId = 0;
    std::wstring recipient;
    std::wstring sender;
    SecByteBlock data;
    /// Why the client can't take the message, which then has its id alone.
    HalmoraErrorCode refusal = HEC_NoError;
};

/// The service's message boxes, as one user sees them. Senders and recipients are e-mail addresses. Several
/// threads may call it at once.
class IMessageService : Util::NotCopyable {
public:
    virtual ~IMessageService() = default;

    virtual HalmoraErrorCode sendMessage(const std::wstring& sender, const std::wstring& recipient,
                                         const SecByteBlock& data) = 0;
    virtual HalmoraErrorCode sendInvite(const std::wstring& sender, const std::wstring& recipient,
                                        const SecByteBlock& data) = 0;
    virtual HalmoraErrorCode sendRequest(const std::wstring& sender, const std::wstring& recipient,
                                         const SecByteBlock& data) = 0;
    virtual HalmoraErrorCode sendOk(const std::wstring& sender, const std::wstring& recipient,
                                    const SecByteBlock& data) = 0;

    /// Both also mark the message that they answer as read.
    virtual HalmoraErrorCode replyToInvite(std::uint64_t messageId, const std::wstring& sender,
                                           const std::wstring& recipient, const SecByteBlock& data) = 0;
    virtual HalmoraErrorCode replyToRequest(std::uint64_t messageId, const std::wstring& sender,
                                            const std::wstring& recipient, const SecByteBlock& data) = 0;

    virtual HalmoraErrorCode setRead(std::uint64_t messageId) = 0;

    /// Appends the unread messages, in the order of the box; nothing after a failure. A box may hold more
    /// than one call brings: the rest comes with a later call, once these are marked read. One that the
    /// client can't take, for instance for its length, comes with a refusal, so that it can be marked read
    /// too.
    virtual HalmoraErrorCode getMessages(std::deque<ServiceMessage>& messages) = 0;
    /// Appends the messages, the read ones too, as `getMessages` does: as many as one call keeps.
    virtual HalmoraErrorCode getAllMessages(std::deque<ServiceMessage>& messages) = 0;
};

} // namespace Halmora::LowLevel
