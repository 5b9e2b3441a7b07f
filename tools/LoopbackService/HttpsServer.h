#pragma once

#include "LoopbackService/TlsConnection.h"

#include <httplib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace Halmora::Loopback {

/// One request whose head has arrived. Its handler ends it with `send`, `sendCut` or `drop`.
class Exchange {
public:
    /// A GET has no reader.
    Exchange(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader)
        : request(request), response(response), reader(reader)
    {}

    /// All but the number, user, body and status.
    Request head() const;
    X509* clientCertificate() const;
    /// Nothing when the client gives up before the body's end.
    std::optional<std::string> readBody();

    void send(Reply reply);
    /// Announces the whole body, which must not be empty, but sends at most `bytes` and never all of it.
    void sendCut(Reply reply, std::size_t bytes);
    void drop();

private:
    const httplib::Request& request;
    httplib::Response& response;
    const httplib::ContentReader* reader;
};

/// Serves HTTPS on a free port of 127.0.0.1 for as long as it lives, on threads of its own.
///
/// A connection carries one request. On a reused connection libcurl would silently repeat a request that
/// was dropped, and the fault would never reach the client's code.
class HttpsServer : private httplib::Server {
public:
    HttpsServer(const Identity& identity, const std::function<void(Exchange&)>& handler);
    /// Breaks open connections and waits for their handlers.
    ~HttpsServer() override;

    int port() const { return boundPort; }

private:
    void startListening();
    bool process_and_close_socket(socket_t socket) override;
    /// False when the server is stopping.
    bool admit(socket_t socket);
    void release(socket_t socket);

    const TlsContext context;
    int boundPort = 0;
    std::thread listener;

    std::mutex mutex;
    std::set<socket_t> openSockets;
    bool stopping = false;
};

} // namespace Halmora::Loopback
