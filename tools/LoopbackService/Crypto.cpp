/*
 * Wraps OpenSSL's random numbers and the hashing behind the log-in proof, and turns its failures
 * into exceptions.
 */
#include "LoopbackService/Crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace Halmora::Loopback {

namespace {

unsigned char* bytesOf(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

} // namespace

void checkOpenSsl(bool succeeded)
{
    if (succeeded)
        return;
    // The reason is a static text, so it outlives the clearing of the queue. Without the clearing,
    // an old error could be reported for a later failure. It is null when OpenSSL knows no reason.
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    ERR_clear_error();
    throw std::runtime_error(std::string("OpenSSL failed: ") + (reason ? reason : "no reason given"));
}

std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    checkOpenSsl(RAND_bytes(bytesOf(bytes), static_cast<int>(count)) == 1);
    return bytes;
}

std::string passwordProof(const std::string& email, const std::string& saltedPassword,
                          const std::string& clientNonce, const std::string& serverNonce)
{
    // Client and service must agree on every step here, the client's nonce first and the iteration
    // count included, or the proofs differ. Two nonces of 20 bytes are hashed into one salt of 20
    // bytes.
    std::string nonces = clientNonce + serverNonce;
    std::array<unsigned char, SHA_DIGEST_LENGTH> salt{};
    checkOpenSsl(SHA1(bytesOf(nonces), nonces.size(), salt.data()) != nullptr);

    constexpr int iterations = 1;
    const std::string secret = email + saltedPassword;
    std::string proof(SHA_DIGEST_LENGTH, '\0');
    checkOpenSsl(PKCS5_PBKDF2_HMAC_SHA1(secret.data(), static_cast<int>(secret.size()), salt.data(),
                                        salt.size(), iterations, SHA_DIGEST_LENGTH, bytesOf(proof)));
    return proof;
}

} // namespace Halmora::Loopback
