#pragma once

#include "Util/Bytes.h"

#include <string>
#include <string_view>

// What registration and log-in compute, so that neither the password nor the private key leaves the machine.

namespace Halmora::LowLevel {

/// 20 random bytes, as a nonce or a salt.
SecByteBlock newNonce();

/// What the service keeps in place of the password.
SecByteBlock saltPassword(const SecByteBlock& salt, const SecByteBlock& password);

/// Proves knowledge of the salted password, for these two nonces only.
SecByteBlock challengeResponse(const SecByteBlock& email, const SecByteBlock& saltedPassword,
                               const SecByteBlock& clientNonce, const SecByteBlock& serverNonce);

/// A PKCS#10 request in PEM; empty when a key can't be read.
SecByteBlock createCertificateSigningRequest(const SecByteBlock& publicKeyPem,
                                             const SecByteBlock& privateKeyPem, const std::wstring& email,
                                             const std::wstring& givenName, const std::wstring& surname);

/// The address in the subject of the first certificate, which isn't verified; empty when there is none.
std::wstring emailFromCertificate(const SecByteBlock& certificatePem);

/// Both wipe their temporary copies.
SecByteBlock utf8BytesFromWide(std::wstring_view text);
SecByteBlock bytesFromString(std::string text);

} // namespace Halmora::LowLevel
