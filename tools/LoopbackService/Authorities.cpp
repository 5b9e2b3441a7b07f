/*
 * Makes the keys and X.509 certificates of a service with OpenSSL, and issues certificates to
 * users. There are two separate trees: the root CA signs the user CA, which signs users, and the
 * server CA signs the certificate of the service. All certificates are built and signed in
 * issue(); newIdentity joins one with its key, and issueChain appends the issuers to a user's
 * certificate. A bad signing request gives an empty result, while a failure to make a key or
 * certificate throws through checkOpenSsl.
 */
#include "LoopbackService/Authorities.h"

#include "LoopbackService/Wire.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <vector>

namespace Halmora::Loopback {

namespace {

using Certificate = Owned<X509, X509_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Name = Owned<X509_NAME, X509_NAME_free>;
using Buffer = Owned<BIO, BIO_free>;

/// Extensions by their id, with values in OpenSSL's configuration syntax.
using Extensions = std::vector<std::pair<int, const char*>>;

// Every test makes these keys anew and they protect nothing, so they are as cheap as the client allows.
constexpr unsigned authorityKeyBits = 1024;

constexpr long secondsPerDay = 24L * 60 * 60;
constexpr long validDays = 365;
// A number of 127 bits fills 16 bytes with the sign bit clear, so its DER form stays positive
// without a padding byte.
constexpr int serialBits = 127;

// Chain verification accepts an issuer only if it is marked as a CA and its key may sign
// certificates.
Extensions authorityExtensions()
{
    return {{NID_key_usage, "critical,keyCertSign"}, {NID_basic_constraints, "critical,CA:TRUE"}};
}

// TLS needs digitalSignature, and users issue the certificates of their own agreement keys.
Extensions userExtensions()
{
    return {{NID_key_usage, "critical,digitalSignature,keyCertSign"},
            {NID_basic_constraints, "critical,CA:FALSE"}};
}

Extensions serverExtensions()
{
    return {{NID_key_usage, "critical,digitalSignature"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_subject_alt_name, "IP:127.0.0.1"}};
}

// EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t. The parameter must keep that
// type, as no conversion takes place in the call.
Key newRsaKey(std::size_t bits)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits));
    checkOpenSsl(key != nullptr);
    return key;
}

Key newTlsKey()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    checkOpenSsl(key != nullptr);
    return key;
}

void addEntry(X509_NAME* name, int field, int stringType, const std::string& value)
{
    // The -1 and 0 append the value as a new component at the end of the name.
    checkOpenSsl(X509_NAME_add_entry_by_NID(name, field, stringType,
                                            reinterpret_cast<const unsigned char*>(value.data()),
                                            static_cast<int>(value.size()), -1, 0));
}

Name newName(const std::string& commonName)
{
    Name name(X509_NAME_new());
    addEntry(name.get(), NID_commonName, V_ASN1_UTF8STRING, commonName);
    return name;
}

std::string emailIn(const X509_NAME* name)
{
    // Finds the first e-mail entry, since the search starts after index -1. A name without one
    // gives an empty string, which registerUser then refuses as no address.
    const int index = X509_NAME_get_index_by_NID(name, NID_pkcs9_emailAddress, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

/// Without an issuer the certificate is signed by its own key.
Certificate issue(const X509_NAME* subject, EVP_PKEY* key, const Extensions& extensions,
                  const Identity* issuer)
{
    Certificate certificate(X509_new());
    X509* const x509 = certificate.get();
    const Owned<BIGNUM, BN_free> serial(BN_new());
    // The allocations are tested first, so nothing is written through a null pointer. With the top
    // bit set, the serial number is never zero.
    checkOpenSsl(x509 && serial && BN_rand(serial.get(), serialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) &&
                 BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509)));

    const X509_NAME* issuerName = issuer ? X509_get_subject_name(issuer->certificate.get()) : subject;
    // Extensions are allowed only in version 3 certificates.
    checkOpenSsl(X509_set_version(x509, X509_VERSION_3) && X509_set_pubkey(x509, key));
    checkOpenSsl(X509_set_subject_name(x509, subject) && X509_set_issuer_name(x509, issuerName));
    // Starting a day in the past tolerates clocks that run behind. The whole span is 366 days, 365
    // of them ahead.
    checkOpenSsl(X509_gmtime_adj(X509_getm_notBefore(x509), -secondsPerDay) &&
                 X509_gmtime_adj(X509_getm_notAfter(x509), validDays * secondsPerDay));

    for (const auto& [id, value] : extensions) {
        // X509_add_ext stores a copy, so this extension is still ours to free.
        const Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
            X509V3_EXT_conf_nid(nullptr, nullptr, id, value));
        checkOpenSsl(extension && X509_add_ext(x509, extension.get(), -1));
    }

    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's size, or 0 on failure.
    checkOpenSsl(X509_sign(x509, issuer ? issuer->key.get() : key, EVP_sha512()) > 0);
    return certificate;
}

Identity newIdentity(const std::string& role, Key key, const Extensions& extensions, const Identity* issuer)
{
    // A process may come to trust many services, and OpenSSL finds an issuer by its name.
    const Name name = newName("Loopback " + role + " " + toHex(randomBytes(8)));
    // Braces evaluate their elements from left to right, so the key is used for the certificate
    // before it is moved away.
    return {issue(name.get(), key.get(), extensions, issuer), std::move(key)};
}

std::string writePem(const auto& write)
{
    const Buffer buffer(BIO_new(BIO_s_mem()));
    checkOpenSsl(buffer && write(buffer.get()));
    // The text belongs to the buffer and has no terminator, so it is copied by length before the
    // buffer is freed.
    char* text = nullptr;
    const long length = BIO_get_mem_data(buffer.get(), &text);
    return {text, static_cast<std::size_t>(length)};
}

std::string toPem(const X509* certificate)
{
    return writePem([&](BIO* out) { return PEM_write_bio_X509(out, certificate); });
}

std::string toPem(const EVP_PKEY* key)
{
    return writePem([&](BIO* out) {
        // The traditional form writes an RSA key as "RSA PRIVATE KEY" (PKCS #1) rather than
        // wrapping it in PKCS #8.
        return PEM_write_bio_PrivateKey_traditional(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

} // namespace

std::string Identity::certificatePem() const
{
    return toPem(certificate.get());
}

// Members are initialized in the order of their declaration. An issuer must be declared before the
// identity that it signs, or issue() would read an identity that doesn't exist yet.
Authorities::Authorities()
    : rootCa(newIdentity("root CA", newRsaKey(authorityKeyBits), authorityExtensions(), nullptr)),
      userCa(newIdentity("user CA", newRsaKey(authorityKeyBits), authorityExtensions(), &rootCa)),
      serverCa(newIdentity("server CA", newTlsKey(), authorityExtensions(), nullptr)),
      server(newIdentity("service", newTlsKey(), serverExtensions(), &serverCa))
{}

std::optional<UserCertificate> Authorities::certify(const std::string& signingRequestPem) const
{
    const Buffer text(BIO_new_mem_buf(signingRequestPem.data(), static_cast<int>(signingRequestPem.size())));
    const Owned<X509_REQ, X509_REQ_free> request(
        PEM_read_bio_X509_REQ(text.get(), nullptr, nullptr, nullptr));
    // The key still belongs to the request and must not be freed here or used after it.
    EVP_PKEY* const key = request ? X509_REQ_get0_pubkey(request.get()) : nullptr;
    // X509_REQ_verify can return a negative value on errors, so only 1 counts as proof that the
    // sender holds the private key.
    if (!key || !EVP_PKEY_is_a(key, "RSA") || X509_REQ_verify(request.get(), key) != 1)
        return std::nullopt;

    const X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    return UserCertificate{emailIn(subject), issueChain(subject, key)};
}

Credentials Authorities::newCredentials(const std::string& email, unsigned keyBits) const
{
    const Key key = newRsaKey(keyBits);
    const Name subject = newName(email);
    // userOf and certify read the address from this entry, not from the common name.
    addEntry(subject.get(), NID_pkcs9_emailAddress, V_ASN1_UTF8STRING, email);
    return {issueChain(subject.get(), key.get()), toPem(key.get())};
}

std::string Authorities::userOf(X509* certificate) const
{
    // Each service makes its own user CA key, so a certificate issued by another service fails
    // this test.
    if (!certificate || X509_verify(certificate, userCa.key.get()) != 1)
        return {};
    return emailIn(X509_get_subject_name(certificate));
}

std::string Authorities::issueChain(const X509_NAME* subject, EVP_PKEY* key) const
{
    const Certificate certificate = issue(subject, key, userExtensions(), &userCa);
    // The user's certificate comes first and each issuer follows the one it signed, the order in
    // which TLS sends a chain.
    return toPem(certificate.get()) + userCa.certificatePem() + rootCa.certificatePem();
}

} // namespace Halmora::Loopback
