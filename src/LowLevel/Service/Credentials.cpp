/*
 * Derives the byte strings of registration and log-in with PBKDF2 over HMAC-SHA1, and writes and
 * reads the PEM texts that tie a key to a name and an address. The result of `saltPassword` is the
 * input of `challengeResponse`, which adds the address and both nonces. The two certificate
 * functions report a failed OpenSSL step by an empty result.
 */
#include "LowLevel/Service/Credentials.h"

#include "LowLevel/Http/Pem.h"
#include "Util/StringHelper.h"

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace Halmora::LowLevel {

namespace {

using CryptoPP::SHA1;

constexpr std::size_t nonceSize = 20;
// The count goes into the result: with another one, the same password and salt would no longer
// give what the service already keeps.
constexpr unsigned passwordRounds = 10'000;
constexpr unsigned responseRounds = 1;

// One SHA-1 digest of 20 bytes is a single PBKDF2 block, so the cost is just `rounds` iterations.
// The 0 is the purpose byte, which this derivation ignores.
SecByteBlock pbkdf2(const SecByteBlock& secret, const SecByteBlock& salt, unsigned rounds)
{
    SecByteBlock result(SHA1::DIGESTSIZE);
    CryptoPP::PKCS5_PBKDF2_HMAC<SHA1>().DeriveKey(result, result.size(), 0, secret, secret.size(), salt,
                                                  salt.size(), rounds);
    return result;
}

// The -1 and 0 append the text as a separate last entry, so the order of the calls is the order in
// the subject.
bool addToSubject(X509_REQ* request, int attribute, const std::wstring& text)
{
    // As a UTF8String whatever the attribute: left to choose, OpenSSL would also refuse empty and long names.
    const SecByteBlock value = utf8BytesFromWide(text);
    return X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(request), attribute, V_ASN1_UTF8STRING,
                                      value.data(), static_cast<int>(value.size()), -1, 0) == 1;
}

SecByteBlock toPem(const X509_REQ* request)
{
    const Impl::Owned<BIO, BIO_free> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509_REQ(pem.get(), request) != 1)
        return SecByteBlock();
    // The text belongs to the memory BIO, so it has to be copied before `pem` frees it on return.
    char* text = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &text);
    return toBytes({text, static_cast<std::size_t>(size)});
}

} // namespace

SecByteBlock newNonce()
{
    return randomBytes(nonceSize);
}

SecByteBlock saltPassword(const SecByteBlock& salt, const SecByteBlock& password)
{
    return pbkdf2(password, salt, passwordRounds);
}

// Takes SHA1(clientNonce, serverNonce) as the salt and the address followed by the salted password
// as the secret. Both orders count: swapped parts give another response.
SecByteBlock challengeResponse(const SecByteBlock& email, const SecByteBlock& saltedPassword,
                               const SecByteBlock& clientNonce, const SecByteBlock& serverNonce)
{
    SHA1 hash;
    hash.Update(clientNonce, clientNonce.size());
    hash.Update(serverNonce, serverNonce.size());
    SecByteBlock salt(SHA1::DIGESTSIZE);
    hash.Final(salt);

    SecByteBlock secret = email;
    secret += saltedPassword;
    return pbkdf2(secret, salt, responseRounds);
}

SecByteBlock createCertificateSigningRequest(const SecByteBlock& publicKeyPem,
                                             const SecByteBlock& privateKeyPem, const std::wstring& email,
                                             const std::wstring& givenName, const std::wstring& surname)
{
    const Impl::KeyPointer publicKey = Impl::readPublicKey(publicKeyPem);
    const Impl::KeyPointer privateKey = Impl::readRsaPrivateKey(privateKeyPem);
    const Impl::Owned<X509_REQ, X509_REQ_free> request(X509_REQ_new());

    // The chain stops at the first failure. Signing comes last because the signature covers the
    // subject and the public key, and it returns the signature's length, hence `> 0`. "Ann" and
    // "Lee" give the common name "Ann Lee".
    const bool made = publicKey && privateKey && request &&
                      addToSubject(request.get(), NID_givenName, givenName) &&
                      addToSubject(request.get(), NID_surname, surname) &&
                      addToSubject(request.get(), NID_commonName, givenName + L" " + surname) &&
                      addToSubject(request.get(), NID_pkcs9_emailAddress, email) &&
                      X509_REQ_set_pubkey(request.get(), publicKey.get()) == 1 &&
                      X509_REQ_sign(request.get(), privateKey.get(), EVP_sha1()) > 0;
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
    // failure of a later call.
    ERR_clear_error();
    return made ? toPem(request.get()) : SecByteBlock();
}

std::wstring emailFromCertificate(const SecByteBlock& certificatePem)
{
    const Impl::X509Pointer certificate = Impl::readFirstCertificate(certificatePem);
    if (!certificate)
        return {};
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    // Starting at -1 searches from the first entry, so the first of several addresses counts.
    const int index = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
    if (index < 0)
        return {};

    const ASN1_STRING* email = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    return StringHelper::toWide({reinterpret_cast<const char*>(ASN1_STRING_get0_data(email)),
                                 static_cast<std::size_t>(ASN1_STRING_length(email))});
}

SecByteBlock utf8BytesFromWide(std::wstring_view text)
{
    return bytesFromString(StringHelper::toUtf8(text));
}

// Taken by value, so that the wipe reaches this function's own copy. A caller that passes a named
// string without moving it keeps that text unwiped.
SecByteBlock bytesFromString(std::string text)
{
    SecByteBlock bytes = toBytes(text);
    CryptoPP::SecureWipeArray(text.data(), text.size());
    return bytes;
}

} // namespace Halmora::LowLevel
