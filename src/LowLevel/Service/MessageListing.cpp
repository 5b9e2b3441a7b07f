#include "LowLevel/Service/MessageListing.h"

#include "LowLevel/Service/JsonBodies.h"
#include "Util/Logging.h"
#include "Util/StringHelper.h"

#include <charconv>

namespace Halmora::LowLevel::Impl {

namespace {

constexpr std::string_view nullText = "null";
constexpr std::string_view idKey = "MessageId";
/// Longer keys or ids are none that the reader looks for.
constexpr std::size_t maxKeyLength = 16;
constexpr std::size_t maxIdLength = 20;
/// What a message costs beyond its data and its addresses.
constexpr std::size_t messageOverhead = 256;
/// A message has four members, so an element with more values than this is none, and isn't parsed: the
/// parser builds a node for every value, at some fifty times the bytes that "0," takes.
constexpr int maxElementValues = 64;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

ServiceMessage messageFrom(const Json::Value& json)
{
    const ServiceMessageBody body = readServiceMessage(json);
    return {body.messageId, StringHelper::toWide(body.recipient), StringHelper::toWide(body.sender),
            fromHex(body.data)};
}

} // namespace

bool MessageListReader::read(std::string_view bytes)
{
    for (const char c : bytes) {
        if (!readChar(c))
            return false;
    }
    return true;
}

bool MessageListReader::readChar(char c)
{
    if (part == Part::Element) {
        readInElement(c);
        return !full && !malformed;
    }
    if (!readOutside(c))
        malformed = true;
    return !malformed;
}

/// False for a character that no list has there.
bool MessageListReader::readOutside(char c)
{
    if (part == Part::Null) {
        if (c != nullText[nullMatched])
            return false;
        if (++nullMatched == nullText.size())
            part = Part::End;
        return true;
    }
    if (isSpace(c))
        return true;

    switch (part) {
    case Part::Start:
        if (c == nullText.front()) {
            part = Part::Null;
            nullMatched = 1;
            return true;
        }
        part = Part::Open;
        return c == '[';
    case Part::Open:
    case Part::BeforeElement:
        if (c == ']' && part == Part::Open) {
            part = Part::End;
            return true;
        }
        if (c != '{')
            return false;
        part = Part::Element;
        readInElement(c);
        return true;
    case Part::AfterElement:
        if (c == ',')
            part = Part::BeforeElement;
        else if (c == ']')
            part = Part::End;
        return c == ',' || c == ']';
    default: return false;
    }
}

void MessageListReader::readInElement(char c)
{
    Element& e = element;
    if (e.text.size() < maxMessageBytes) {
        if (!e.tooLong)
            e.text += c;
    } else if (!e.tooLong) {
        e.tooLong = true;
        std::string().swap(e.text);
    }

    if (e.inString) {
        if (e.escaped)
            e.escaped = false;
        else if (c == '\\')
            e.escaped = e.keyEscaped = true;
        else if (c == '"')
            e.inString = false;
        else if (e.expectsKey && e.key.size() <= maxKeyLength)
            e.key += c;
        return;
    }

    if (e.inId && !(isSpace(c) && e.id.empty())) {
        if (c == ',' || c == '}' || isSpace(c))
            e.inId = false;
        else if (e.id.size() <= maxIdLength)
            e.id += c;
    }

    switch (c) {
    case '/':
        // A comment, which could hide a quote from this reader but not from the parser.
        malformed = true;
        break;
    case '"':
        e.inString = true;
        if (e.expectsKey) {
            e.key.clear();
            e.keyEscaped = false;
        }
        break;
    case ':':
        if (e.expectsKey) {
            e.expectsKey = false;
            // A reply that names the id twice would have its digits joined, or one of them marked read
            // for the other.
            const bool isId = e.key == idKey && !e.keyEscaped;
            e.idIsAmbiguous = e.idIsAmbiguous || e.keyEscaped || (isId && e.idKeySeen);
            e.idKeySeen = e.idKeySeen || isId;
            e.inId = isId && !e.idIsAmbiguous;
        }
        break;
    case ',':
        e.expectsKey = e.depth == 1;
        ++e.values;
        break;
    case '{':
    case '[':
        e.expectsKey = c == '{' && e.depth == 0;
        ++e.depth;
        ++e.values;
        break;
    case '}':
    case ']':
        if (--e.depth == 0)
            finishElement();
        break;
    default: break;
    }
}

void MessageListReader::finishElement()
{
    if (element.tooLong) {
        refuse("The message is longer than the client reads");
    } else if (element.values > maxElementValues) {
        refuse("The message holds more than a message has");
    } else if (const auto json = parseJson(element.text)) {
        try {
            keep(messageFrom(*json));
        } catch (const std::exception&) {
            // A member of the wrong type, text that isn't UTF-8, an id out of range.
            refuse("The message can't be read");
        }
    } else {
        refuse("The message isn't JSON");
    }
    element = {};
    part = Part::AfterElement;
    full = keptBytes >= maxListedBytes;
}

void MessageListReader::keep(ServiceMessage message)
{
    keptBytes += message.data.size() + (message.sender.size() + message.recipient.size()) * sizeof(wchar_t) +
                 messageOverhead;
    messages.push_back(std::move(message));
}

void MessageListReader::refuse(std::string_view reason)
{
    const std::string& text = element.id;
    std::uint64_t id = 0;
    const char* const end = text.data() + text.size();
    const bool hasId =
        !element.idIsAmbiguous && !text.empty() && std::from_chars(text.data(), end, id).ptr == end;
    auto error = HALMORA_ERROR(HEC_LowLevelUnknownError).addParameter("Description", std::string(reason));
    if (!hasId) {
        // Without its id it can't be marked read. The next listing passes over it again.
        HALMORA_LOG(Warning, error.addParameter("MessageId", "unknown"));
        return;
    }
    HALMORA_LOG(Warning, error.addParameter("MessageId", id));
    keptBytes += messageOverhead;
    ServiceMessage refused;
    refused.messageId = id;
    refused.refusal = HEC_LowLevelUnknownError;
    messages.push_back(std::move(refused));
}

void CurlMessageListResponse::prepare(CurlOptions& options)
{
    list.reset();
    CurlJsonDataResponse::prepare(options);
}

std::size_t CurlMessageListResponse::writeBody(std::span<const char> bytes)
{
    if (!isOk())
        return CurlJsonDataResponse::writeBody(bytes);
    if (list.read(std::string_view(bytes.data(), bytes.size())))
        return bytes.size();
    // The rest of the box waits for the next listing. A reply that is no list is refused at once, as one too
    // long would be.
    (list.isFull() ? enough : tooLong) = true;
    return 0;
}

} // namespace Halmora::LowLevel::Impl
