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

    /// Appends the unread messages; nothing after a failure.
    virtual HalmoraErrorCode getMessages(std::deque<ServiceMessage>& messages) = 0;
    /// The same with the read ones too.
    virtual HalmoraErrorCode getAllMessages(std::deque<ServiceMessage>& messages) = 0;
};

} // namespace Halmora::LowLevel
