#pragma once

#include "LowLevel/Http/CurlResponse.h"
#include "LowLevel/IMessageService.h"

#include <deque>
#include <string>
#include <string_view>

namespace Halmora::LowLevel::Impl {

/// The longest message that is read, as the service lists it, its data in hexadecimal. An invitation takes a
/// few kilobytes.
inline constexpr std::size_t maxMessageBytes = std::size_t{1} << 20;
/// How much of a box is kept at once, data and addresses as they are kept: some 3,000 invitations.
inline constexpr std::size_t maxListedBytes = std::size_t{16} << 20;

/// Reads the service's list of messages as it arrives, so that no box is too large to be read.
///
/// The service lists the whole unread box in one reply, and marks a message read only when asked to. Anybody
/// can send, so a box may hold more than memory does, and a reply that had to be kept whole would never be
/// read: the box would never shrink. So the reader keeps the messages in the order of the box until they fill
/// `maxListedBytes`, and asks for no more; the rest are listed once these are marked read. A message longer
/// than `maxMessageBytes`, or one that can't be read, is passed over without being kept and logged. It comes
/// with its id alone and a refusal, so that it can be marked read too and doesn't come again; its id is the
/// one member that the reader looks for on its way through. A comment, which the service never writes and
/// which could hide a message's end from the reader, makes the reply no list.
class MessageListReader {
public:
    /// False when it wants no more: it holds all that it keeps at once, or the reply can't be a list.
    bool read(std::string_view bytes);
    /// For a reply that is read again from its start.
    void reset() { *this = MessageListReader(); }

    /// Whether it has read to the end of the list, or as much of it as it keeps.
    bool isWhole() const { return !malformed && (part == Part::End || full); }
    bool isFull() const { return full; }
    std::deque<ServiceMessage> takeMessages() { return std::move(messages); }

private:
    enum class Part {
        Start,
        Null,
        /// After "[": an element or "]".
        Open,
        /// After ",": an element.
        BeforeElement,
        Element,
        /// After an element: "," or "]".
        AfterElement,
        End
    };

    /// What is known of the element that is being read.
    struct Element {
        /// Only while it isn't too long.
        std::string text;
        bool tooLong = false;
        int depth = 0;
        /// Commas and openings outside strings, as `valuesIn` counts them: at least the values that the
        /// parser builds of it, less one.
        int values = 0;
        bool inString = false;
        bool escaped = false;
        bool expectsKey = false;
        std::string key;
        /// The key holds an escape, so it may spell the id's key another way.
        bool keyEscaped = false;
        bool idKeySeen = false;
        bool inId = false;
        std::string id;
        /// The id's key came twice, or in another spelling, and no id can be told.
        bool idIsAmbiguous = false;
    };

    bool readChar(char c);
    bool readOutside(char c);
    void readInElement(char c);
    void finishElement();
    void keep(ServiceMessage message);
    void refuse(std::string_view reason);

    Part part = Part::Start;
    std::size_t nullMatched = 0;
    bool malformed = false;
    bool full = false;
    Element element;
    std::deque<ServiceMessage> messages;
    std::size_t keptBytes = 0;
};

/// The reply to a listing of messages. A successful body goes to its reader as it comes, and the transfer
/// ends when the reader has enough; any other body is collected, as an error's is.
class CurlMessageListResponse final : public CurlJsonDataResponse {
public:
    using CurlJsonDataResponse::CurlJsonDataResponse;

    MessageListReader& reader() { return list; }

    void prepare(CurlOptions& options) override;
    std::size_t writeBody(std::span<const char> bytes) override;

private:
    MessageListReader list;
};

} // namespace Halmora::LowLevel::Impl
