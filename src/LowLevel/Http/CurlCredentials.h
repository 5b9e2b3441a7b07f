#pragma once

#include "LowLevel/Http/CurlStatus.h"
#include "LowLevel/Http/Pem.h"
#include "Util/NotCopyable.h"

namespace Halmora::LowLevel::Impl {

/// One side's part in the TLS handshake. Reading PEM costs more than a handshake on a fast line, so
/// credentials are read once and never change: any number of connections, on any threads, may share them.
class CurlCredentials : Util::NotCopyable {
public:
    virtual ~CurlCredentials() = default;

    /// Runs when the credentials are installed in a connection.
    virtual CurlStatus applyToHandle(CURL*) const { return {}; }
    /// Runs while libcurl builds the context for a handshake.
    virtual CURLcode applyToSslCtx(SSL_CTX* context) const = 0;
};

/// Says who the client is.
class CurlClientCert : public CurlCredentials {};

/// Says whose word is taken for who the server is.
class CurlServerCertAuthority : public CurlCredentials {};

/// The first certificate of a PEM text, and its RSA key. When either can't be read or they don't belong
/// together, installing them fails: an anonymous call would be refused as if the user had lost access.
class CurlClientCertData : public CurlClientCert {
public:
    CurlClientCertData(const SecByteBlock& certificatePem, const SecByteBlock& privateKeyPem,
                       const SecByteBlock& passphrase = SecByteBlock());

    CurlStatus applyToHandle(CURL* handle) const override;
    CURLcode applyToSslCtx(SSL_CTX* context) const override;

private:
    const X509Pointer certificate;
    const KeyPointer key;
    const bool usable;
};

/// The certificates and CRLs of two PEM texts, in place of whatever was trusted before.
class CurlServerCertAuthorityData : public CurlServerCertAuthority {
public:
    explicit CurlServerCertAuthorityData(const SecByteBlock& certificatesPem,
                                         const SecByteBlock& crlsPem = SecByteBlock());

    CURLcode applyToSslCtx(SSL_CTX* context) const override;

private:
    const std::vector<X509Pointer> certificates;
    const std::vector<CrlPointer> crls;
};

} // namespace Halmora::LowLevel::Impl
