#include "LoopbackService/HttpsServer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halmora::Loopback {

namespace {

/// Enough for the machines of a test, even while its hooks hold some requests back.
constexpr std::size_t threadCount = 16;

/// A test may leave a transfer standing while it does something else.
constexpr std::chrono::minutes patience(5);

/// Removes the first segment from a path and returns it.
std::string takeSegment(std::string& path)
{
    const std::size_t slash = path.find('/');
    std::string segment = path.substr(0, slash);
    path.erase(0, slash == std::string::npos ? slash : slash + 1);
    return segment;
}

} // namespace

Request Exchange::head() const
{
    Request head{.method = request.method,
                 .target = request.target,
                 .resource = request.path,
                 .query = {request.params.begin(), request.params.end()},
                 .headers = {request.headers.begin(), request.headers.end()}};

    takeSegment(head.resource);
    head.call = takeSegment(head.resource);
    if (head.call == "v1" || head.call == "v2")
        head.call = takeSegment(head.resource);

    // The HTTP library passes these off as headers.
    for (const char* name : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
        head.headers.erase(name);
    return head;
}

X509* Exchange::clientCertificate() const
{
    return TlsConnection::of(request).clientCertificate();
}

std::optional<std::string> Exchange::readBody()
{
    std::string body;
    const auto append = [&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    const bool hasBody = request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
    if (reader && hasBody && !(*reader)(append))
        return std::nullopt;
    return body;
}

void Exchange::send(Reply reply)
{
    response.status = reply.status;
    response.headers.insert(reply.headers.begin(), reply.headers.end());
    response.body = std::move(reply.body);
}

void Exchange::sendCut(Reply reply, std::size_t bytes)
{
    const std::size_t announced = reply.body.size();
    const std::string start = reply.body.substr(0, std::min(bytes, announced - 1));
    const std::string type = reply.headers["Content-Type"];
    reply.headers.erase("Content-Type");
    send({reply.status, {}, reply.headers});
    response.set_content_provider(announced, type,
                                  [start](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(start.data(), start.size());
                                      return false;
                                  });
}

void Exchange::drop()
{
    TlsConnection::of(request).breakOff();
}

HttpsServer::HttpsServer(const Identity& identity, const std::function<void(Exchange&)>& handler)
    : context(newTlsContext(identity))
{
    const std::string anyPath = R"([\s\S]*)";
    Get(anyPath, [handler](const httplib::Request& request, httplib::Response& response) {
        Exchange exchange(request, response, nullptr);
        handler(exchange);
    });
    Post(anyPath, [handler](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
        Exchange exchange(request, response, &reader);
        handler(exchange);
    });

    new_task_queue = [] { return new httplib::ThreadPool(threadCount); };
    set_tcp_nodelay(true);
    set_read_timeout(patience);
    set_write_timeout(patience);
    // This also replaces the default option, under which two services could be given the same port.
    set_socket_options([](socket_t socket) { ::fcntl(socket, F_SETFD, FD_CLOEXEC); });
    startListening();
}

HttpsServer::~HttpsServer()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        for (const socket_t socket : openSockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    stop();
    listener.join();
}

void HttpsServer::startListening()
{
    boundPort = bind_to_any_port("127.0.0.1");
    // With the library's backlog of 5, some of a burst of connections would have to wait for a second.
    if (boundPort < 0 || ::listen(svr_sock_, SOMAXCONN) != 0)
        throw std::runtime_error("The loopback service can't listen on 127.0.0.1");

    listener = std::thread([this] { listen_after_bind(); });
    // Until then `stop` would do nothing.
    while (!is_running())
        std::this_thread::yield();
}

bool HttpsServer::process_and_close_socket(socket_t socket)
{
    TlsConnection connection(context.get(), socket);
    bool served = false;
    if (admit(socket) && connection.handshake()) {
        constexpr bool lastRequest = true;
        bool closedByClient = false;
        served = process_request(connection, lastRequest, closedByClient,
                                 [&](httplib::Request& request) { connection.attachTo(request); });
        connection.close();
    }
    release(socket);
    return served;
}

bool HttpsServer::admit(socket_t socket)
{
    const std::lock_guard lock(mutex);
    openSockets.insert(socket);
    return !stopping;
}

void HttpsServer::release(socket_t socket)
{
    const std::lock_guard lock(mutex);
    openSockets.erase(socket);
    // A child process may hold a copy of the socket, so closing alone might not end the connection.
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

} // namespace Halmora::Loopback
