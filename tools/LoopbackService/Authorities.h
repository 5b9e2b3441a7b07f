#pragma once

#include "LoopbackService/Crypto.h"
#include "LoopbackService/LoopbackService.h"

#include <openssl/x509.h>

#include <optional>
#include <string>

namespace Halmora::Loopback {

/// A certificate with its private key.
struct Identity {
    Owned<X509, X509_free> certificate;
    Owned<EVP_PKEY, EVP_PKEY_free> key;

    std::string certificatePem() const;
};

/// A user's certificate followed by its issuers, and the address that it names.
struct UserCertificate {
    std::string email;
    std::string chainPem;
};

/// The certificate authorities of one service, made anew with it. Any thread may call any member.
class Authorities {
public:
    Authorities();

    /// Nothing when the text is no signing request for an RSA key, or that key didn't sign it.
    std::optional<UserCertificate> certify(const std::string& signingRequestPem) const;
    Credentials newCredentials(const std::string& email, unsigned keyBits) const;
    /// The address in a client certificate; empty when there is none or `userCa` didn't issue it.
    std::string userOf(X509* certificate) const;

    const Identity rootCa;
    const Identity userCa;
    const Identity serverCa;
    const Identity server;

private:
    std::string issueChain(const X509_NAME* subject, EVP_PKEY* key) const;
};

} // namespace Halmora::Loopback
