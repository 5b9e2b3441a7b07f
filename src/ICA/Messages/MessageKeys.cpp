/*
 * Derives the HMAC key of each message from a secret and the hash of the message before it, then
 * computes and compares HMACs with that key.
 */
#include "ICA/Messages/MessageKeys.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

namespace Halmora::ICA {
namespace {

using CryptoPP::SHA512;

constexpr std::string_view hmacKeyLabel = "HMAC";

} // namespace

SecByteBlock deriveHmacKey(const SecByteBlock& secret, const SecByteBlock& previousMessageHash,
                           const SecByteBlock& salt, unsigned iterations)
{
    // Both sides must join the parts in this order. For an invitation with the password "pw" the
    // result is "pwHMACKELINV1".
    const SecByteBlock password = concatenate({secret, toBytes(hmacKeyLabel), previousMessageHash});
    SecByteBlock key(SHA512::DIGESTSIZE);
    // The 0 is a purpose byte, which PBKDF2 doesn't use.
    CryptoPP::PKCS5_PBKDF2_HMAC<SHA512>().DeriveKey(key, key.size(), 0, password, password.size(), salt,
                                                    salt.size(), iterations);
    return key;
}

SecByteBlock computeHmac(const SecByteBlock& key, const SecByteBlock& data)
{
    SecByteBlock hmac(SHA512::DIGESTSIZE);
    CryptoPP::HMAC<SHA512>(key, key.size()).CalculateDigest(hmac, data, data.size());
    return hmac;
}

bool isHmacOf(const SecByteBlock& hmac, const SecByteBlock& key, const SecByteBlock& data)
{
    const SecByteBlock expected = computeHmac(key, data);
    // The sizes are compared first because VerifyBufsEqual reads expected.size() bytes from both
    // buffers.
    return hmac.size() == expected.size() && CryptoPP::VerifyBufsEqual(hmac, expected, expected.size());
}

} // namespace Halmora::ICA
