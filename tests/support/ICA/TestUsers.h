#pragma once

#include "ICA/AgreementCredentials.h"
#include "ICA/Keys/AgreeKeyRSA.h"
#include "ICA/Keys/SignKeyRSA.h"

#include <optional>
#include <string>

// Certificates that the process trusts, with their private keys. Each is made when it is first asked for,
// with a small key, and lasts as long as the program. Any thread may ask.

namespace Halmora::Testing {

struct TestSigner {
    ICA::PrivSignKeyRSA signKey;
    ICA::Certificate certificate;
};

struct TestUser : TestSigner {
    std::wstring email;
    /// Of type `RSA1024`, with the id 1.
    ICA::AgreementCredentials agreement;
};

/// The calling thread's generator.
ICA::RandomNumberGenerator& testRandom();

/// A year from now.
std::int64_t testNotAfter();

/// A new key with a signing certificate: a root without an issuer, a CA with a path length.
TestSigner newSigner(const std::wstring& givenName, const std::wstring& email, const TestSigner* issuer,
                     std::optional<std::uint32_t> caPathLen = {});

/// Added to `TrustedCAs` when it is made. `CertStore` is left alone.
const TestSigner& testRoot();
/// The CA below the root, which issues the users' certificates.
const TestSigner& testCa();

/// The same user for the same address. "alice@example.com" has the given name "alice" and the surname
/// "Tester".
const TestUser& testUser(const std::wstring& email);

/// A new key with a certificate from the user, under his names and address. The key is small whatever the
/// id's type, and still reports that type.
ICA::AgreementCredentials newAgreementCredentials(const TestSigner& user,
                                                  const ICA::AgreementCredentialsId& id);

} // namespace Halmora::Testing
