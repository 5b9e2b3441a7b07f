#pragma once

#include "LoopbackService/Authorities.h"

#include <httplib.h>
#include <openssl/ssl.h>

namespace Halmora::Loopback {

using TlsContext = Owned<SSL_CTX, SSL_CTX_free>;

/// Asks for a client certificate, but lets any or none through: each call decides what it needs.
TlsContext newTlsContext(const Identity& server);

/// The server's end of TLS on a blocking socket, which stays the caller's. It stands in for the HTTP
/// library's own TLS, which can't break a connection off or close it gently.
class TlsConnection : public httplib::Stream {
public:
    TlsConnection(SSL_CTX* context, socket_t socket);

    /// The connection that `attachTo` gave the request.
    static TlsConnection& of(const httplib::Request& request);
    void attachTo(httplib::Request& request);

    bool handshake();
    /// Null when the client showed none.
    X509* clientCertificate() const;
    /// Ends the connection as a network failure would.
    void breakOff();
    /// Ends the connection in order, and waits for the client to do the same.
    void close();

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* data, size_t size) override;
    ssize_t write(const char* data, size_t size) override;
    void get_remote_ip_and_port(std::string&, int&) const override {}
    void get_local_ip_and_port(std::string&, int&) const override {}
    socket_t socket() const override { return descriptor; }

private:
    socket_t descriptor;
    Owned<SSL, SSL_free> ssl;
};

} // namespace Halmora::Loopback
