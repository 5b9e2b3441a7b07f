/*
 * Keeps all users' messages in one map and picks out a user's box by recipient. The sending calls
 * build a message with `messageIn`, which checks it against the caller, and store it with
 * `deliver`, which wants a known recipient. Failed checks throw a `Refusal` before a message is
 * stored. There is no lock here, so callers must not enter from two threads at once.
 */
#include "LoopbackService/MessageBoxes.h"

namespace Halmora::Loopback {

Reply MessageBoxes::send(const Request& request)
{
    deliver(messageIn(request));
    return {};
}

Reply MessageBoxes::sendInvite(const Request& request)
{
    Message message = messageIn(request);
    // Comes before `deliver`, which refuses recipients that the accounts don't know.
    if (!accounts.knows(message.recipient))
        accounts.invite(message.recipient);
    deliver(std::move(message));
    return {};
}

Reply MessageBoxes::reply(const Request& request)
{
    // Read before delivery, so that an exception here leaves nothing sent.
    const std::uint64_t answered = queryNumber(request, "messageid");
    deliver(messageIn(request));
    markRead(request.user, answered);
    return {};
}

Reply MessageBoxes::setRead(const Request& request)
{
    markRead(request.user, queryNumber(request, "messageid"));
    return {};
}

Reply MessageBoxes::getMessages(const Request& request)
{
    return list(request.user, false);
}

Reply MessageBoxes::getAllMessages(const Request& request)
{
    return list(request.user, true);
}

void MessageBoxes::addStoredTo(std::map<std::string, std::string>& stored) const
{
    for (const auto& [id, message] : messages)
        stored["messages/" + std::to_string(id)] = message.data;
}

MessageBoxes::Message MessageBoxes::messageIn(const Request& request)
{
    const Json::Value body = jsonBody(request);
    Message message{textMember(body, "Sender"), textMember(body, "Recipient"),
                    fromHex(textMember(body, "Data"))};
    // The sender in the body is only a claim; it must agree with the address from the client
    // certificate.
    if (!sameAddress(message.sender, request.user))
        throw Refusal("Forbidden");
    if (!isAddress(message.recipient))
        throw Refusal("EmailNotValid");
    if (sameAddress(message.recipient, request.user))
        throw Refusal("BadInput");
    return message;
}

void MessageBoxes::deliver(Message message)
{
    if (!accounts.knows(message.recipient))
        throw Refusal("UserInWrongState");
    // With 4 messages stored, the next gets id 5. This relies on messages never being erased:
    // otherwise an id could repeat, and `emplace` would silently discard the new message.
    messages.emplace(messages.size() + 1, std::move(message));
}

void MessageBoxes::markRead(const std::string& user, std::uint64_t id)
{
    const auto found = messages.find(id);
    // An unknown id or someone else's message is ignored without an error.
    if (found != messages.end() && sameAddress(found->second.recipient, user))
        found->second.read = true;
}

Reply MessageBoxes::list(const std::string& user, bool withRead) const
{
    // Typed as an array from the start, so that an empty box is sent as `[]` and not as `null`.
    Json::Value box(Json::arrayValue);
    for (const auto& [id, message] : messages) {
        // Listing marks nothing as read, so unread messages come again until `markRead` is called
        // for them.
        if (!sameAddress(message.recipient, user) || (message.read && !withRead))
            continue;
        Json::Value& entry = box.append({});
        entry["MessageId"] = id;
        entry["Sender"] = message.sender;
        entry["Recipient"] = user;
        entry["Data"] = toHex(message.data);
    }
    return jsonReply(box);
}

} // namespace Halmora::Loopback
