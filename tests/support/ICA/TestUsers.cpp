/*
 * Makes a chain of certificates on demand: a self-signed root, a CA below it, a signing
 * certificate per user, and an agreement certificate that the user's own key signs. Asking for a
 * user pulls in the CA, which pulls in the root, so the root is trusted before anything below it
 * exists. Function-local statics keep the results for the whole run.
 */
#include "support/ICA/TestUsers.h"

#include "ICA/CertificateSet.h"
#include "Util/ASN1/Time.h"

#include <cryptopp/osrng.h>

#include <map>
#include <mutex>

namespace Halmora::Testing {

using namespace ICA;

namespace {

constexpr unsigned smallKeyBits = modulusBitsOf(KeyType::RSA1024);
constexpr std::int64_t secondsPerYear = 365L * 24 * 60 * 60;

} // namespace

RandomNumberGenerator& testRandom()
{
    // The pool isn't safe for concurrent use, so each thread has its own and needs no lock. Don't
    // hand the reference to another thread.
    thread_local CryptoPP::AutoSeededRandomPool random;
    return random;
}

std::int64_t testNotAfter()
{
    return Util::ASN1::currentTime() + secondsPerYear;
}

TestSigner newSigner(const std::wstring& givenName, const std::wstring& email, const TestSigner* issuer,
                     std::optional<std::uint32_t> caPathLen)
{
    const PrivSignKeyRSA key(testRandom(), smallKeyBits);
    Certificate certificate(testNotAfter(), givenName, L"Tester", email, key.getPublicKey(), testRandom(),
                            caPathLen.value_or(1), caPathLen.has_value());
    // Without an issuer the certificate signs itself, with its own key.
    certificate.sign(issuer ? issuer->signKey : key, issuer ? issuer->certificate : certificate,
                     testRandom());
    return {key, certificate};
}

const TestSigner& testRoot()
{
    // Initialising a static runs once even when threads race, so the root is added to `TrustedCAs`
    // a single time, before any caller sees it.
    static const TestSigner root = [] {
        TestSigner made = newSigner(L"Root", L"", nullptr, 4);
        TrustedCAs::instance().add(made.certificate);
        return made;
    }();
    return root;
}

const TestSigner& testCa()
{
    static const TestSigner authority = newSigner(L"CA", L"", &testRoot(), 3);
    return authority;
}

const TestUser& testUser(const std::wstring& email)
{
    static std::mutex mutex;
    static std::map<std::wstring, TestUser> users;

    // Held while the keys are made, so two threads asking for one address get the same user. The
    // returned reference stays valid after unlocking, because entries are never erased and later
    // insertions don't move them.
    const std::lock_guard lock(mutex);
    if (!users.contains(email)) {
        const TestSigner signer = newSigner(email.substr(0, email.find(L'@')), email, &testCa());
        users.emplace(email, TestUser{signer, email, newAgreementCredentials(signer, {KeyType::RSA1024, 1})});
    }
    return users.at(email);
}

AgreementCredentials newAgreementCredentials(const TestSigner& user, const AgreementCredentialsId& id)
{
    // Any size but the small one reports the large type.
    const unsigned bits = id.keyType == KeyType::RSA1024 ? smallKeyBits : smallKeyBits + 8;
    auto key = std::make_unique<PrivAgreeKeyRSA>(bits, testRandom());
    const Certificate& issuer = user.certificate;
    // Names and address come from the user's signing certificate. The public key must be read
    // before `key` is moved into the result.
    Certificate certificate(testNotAfter(), issuer.getGivenName(), issuer.getSurname(), issuer.getEmail(),
                            key->getPublicKey(), testRandom());
    certificate.sign(user.signKey, issuer, testRandom());
    return {certificate, std::move(key), id};
}

} // namespace Halmora::Testing
