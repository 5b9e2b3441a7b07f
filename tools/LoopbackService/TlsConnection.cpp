#include "LoopbackService/TlsConnection.h"

#include <openssl/err.h>

#include <array>

#include <sys/socket.h>

namespace Halmora::Loopback {

TlsContext newTlsContext(const Identity& server)
{
    TlsContext context(SSL_CTX_new(TLS_server_method()));
    checkOpenSsl(context && SSL_CTX_use_certificate(context.get(), server.certificate.get()) &&
                 SSL_CTX_use_PrivateKey(context.get(), server.key.get()));

    // Higher levels refuse client keys of 1024 bits.
    SSL_CTX_set_security_level(context.get(), 1);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });

    // No session is resumed, so a client shows its certificate on every connection.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context.get(), 0);
    return context;
}

TlsConnection::TlsConnection(SSL_CTX* context, socket_t socket) : descriptor(socket), ssl(SSL_new(context)) {}

TlsConnection& TlsConnection::of(const httplib::Request& request)
{
    return *static_cast<TlsConnection*>(SSL_get_app_data(request.ssl));
}

void TlsConnection::attachTo(httplib::Request& request)
{
    SSL_set_app_data(ssl.get(), this);
    request.ssl = ssl.get();
}

bool TlsConnection::handshake()
{
    ERR_clear_error();
    return ssl && SSL_set_fd(ssl.get(), descriptor) && SSL_accept(ssl.get()) == 1;
}

X509* TlsConnection::clientCertificate() const
{
    return SSL_get0_peer_certificate(ssl.get());
}

void TlsConnection::breakOff()
{
    ::shutdown(descriptor, SHUT_RDWR);
}

void TlsConnection::close()
{
    SSL_shutdown(ssl.get());
    ::shutdown(descriptor, SHUT_WR);

    // Closing a socket with unread input resets the connection, and the client would lose an early reply.
    std::array<char, 16384> discarded{};
    while (::recv(descriptor, discarded.data(), discarded.size(), 0) > 0) {
    }
}

ssize_t TlsConnection::read(char* data, size_t size)
{
    // The end of the input is a failure too: a request that breaks off must never look complete.
    size_t count = 0;
    return SSL_read_ex(ssl.get(), data, size, &count) ? static_cast<ssize_t>(count) : -1;
}

ssize_t TlsConnection::write(const char* data, size_t size)
{
    size_t count = 0;
    return SSL_write_ex(ssl.get(), data, size, &count) ? static_cast<ssize_t>(count) : -1;
}

} // namespace Halmora::Loopback
