#pragma once

#include "LowLevel/Http/Owned.h"
#include "Util/Bytes.h"

#include <openssl/x509.h>

#include <vector>

// PEM text as OpenSSL's objects. What can't be read is left out or null, and no error stays in OpenSSL's
// queue, where it would be blamed on the thread's next TLS call.

namespace Halmora::LowLevel::Impl {

using X509Pointer = Owned<X509, X509_free>;
using CrlPointer = Owned<X509_CRL, X509_CRL_free>;
using KeyPointer = Owned<EVP_PKEY, EVP_PKEY_free>;

X509Pointer readFirstCertificate(const SecByteBlock& pem);
std::vector<X509Pointer> readCertificates(const SecByteBlock& pem);
std::vector<CrlPointer> readCrls(const SecByteBlock& pem);

KeyPointer readPublicKey(const SecByteBlock& pem);
KeyPointer readRsaPrivateKey(const SecByteBlock& pem, const SecByteBlock& passphrase = SecByteBlock());

/// OpenSSL's password callback; `passphrase` points to a `SecByteBlock`. Copies as much as fits in front of a
/// terminator, and returns how much that was.
int copyPassphrase(char* buffer, int size, int writing, void* passphrase);

} // namespace Halmora::LowLevel::Impl
