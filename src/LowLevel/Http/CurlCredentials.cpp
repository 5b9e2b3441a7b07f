/*
 * Parses PEM once, on construction, and applies the result in two steps: to the handle when the
 * credentials are installed, and to the OpenSSL context that libcurl builds for a handshake. A
 * client's pair is judged on construction, and both steps report that verdict; authorities go into
 * a new store each time.
 */
#include "LowLevel/Http/CurlCredentials.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Halmora::LowLevel::Impl {

namespace {

/// OpenSSL's usual security level refuses the 1024-bit keys that users may have chosen.
constexpr int usualMinimumKeyBits = 2048;
constexpr int securityLevelForSmallKeys = 1;

bool belongTogether(const X509* certificate, const EVP_PKEY* key)
{
    const bool match = certificate && key && X509_check_private_key(certificate, key) == 1;
    // A mismatch leaves entries in the thread's OpenSSL error queue, where a later call could take
    // them for its own.
    ERR_clear_error();
    return match;
}

} // namespace

CurlClientCertData::CurlClientCertData(const SecByteBlock& certificatePem, const SecByteBlock& privateKeyPem,
                                       const SecByteBlock& passphrase)
    : certificate(readFirstCertificate(certificatePem)),
      key(readRsaPrivateKey(privateKeyPem, passphrase)),
      usable(belongTogether(certificate.get(), key.get()))
{}

CurlStatus CurlClientCertData::applyToHandle(CURL*) const
{
    return {usable ? CURLE_OK : CURLE_SSL_CERTPROBLEM};
}

CURLcode CurlClientCertData::applyToSslCtx(SSL_CTX* context) const
{
    if (!usable)
        return CURLE_SSL_CERTPROBLEM;
    // Has to come before the certificate, whose key OpenSSL checks against the level on installing
    // it. A 1024-bit key lowers the level to 1; a 2048-bit key leaves it alone.
    if (EVP_PKEY_get_bits(key.get()) < usualMinimumKeyBits)
        SSL_CTX_set_security_level(context, securityLevelForSmallKeys);

    const bool installed = SSL_CTX_use_certificate(context, certificate.get()) == 1 &&
                           SSL_CTX_use_PrivateKey(context, key.get()) == 1;
    return installed ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

CurlServerCertAuthorityData::CurlServerCertAuthorityData(const SecByteBlock& certificatesPem,
                                                         const SecByteBlock& crlsPem)
    : certificates(readCertificates(certificatesPem)), crls(readCrls(crlsPem))
{}

// Each context gets a store of its own, because libcurl goes on to change its flags.
CURLcode CurlServerCertAuthorityData::applyToSslCtx(SSL_CTX* context) const
{
    Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    bool complete = store != nullptr;
    for (const X509Pointer& certificate : certificates)
        complete = complete && X509_STORE_add_cert(store.get(), certificate.get()) == 1;
    for (const CrlPointer& crl : crls)
        complete = complete && X509_STORE_add_crl(store.get(), crl.get()) == 1;
    // A store that lacks even one entry isn't installed; `store` frees it.
    if (!complete)
        return CURLE_SSL_CACERT_BADFILE;

    // The context takes over the store, hence the release.
    SSL_CTX_set_cert_store(context, store.release());
    return CURLE_OK;
}

} // namespace Halmora::LowLevel::Impl
