#pragma once

#include "LoopbackService/Accounts.h"

#include <map>
#include <string>
#include <vector>

namespace Halmora::Loopback {

/// Everybody's messages. Members that take a request are calls.
class MessageBoxes {
public:
    explicit MessageBoxes(Accounts& accounts) : accounts(accounts) {}

    Reply send(const Request& request);
    /// Like `send`, but also to an address that the service doesn't know yet.
    Reply sendInvite(const Request& request);
    /// Sends, and marks the message that is answered as read.
    Reply reply(const Request& request);
    Reply setRead(const Request& request);
    Reply getMessages(const Request& request);
    Reply getAllMessages(const Request& request);

    void addStoredTo(std::map<std::string, std::string>& stored) const;

private:
    struct Message {
        std::string sender;
        std::string recipient;
        std::string data;
        bool read = false;
    };

    static Message messageIn(const Request& request);
    void deliver(Message message);
    void markRead(const std::string& user, std::uint64_t id);
    Reply list(const std::string& user, bool withRead) const;

    Accounts& accounts;
    /// By id, which counts from 1 across all boxes.
    std::map<std::uint64_t, Message> messages;
};

} // namespace Halmora::Loopback
