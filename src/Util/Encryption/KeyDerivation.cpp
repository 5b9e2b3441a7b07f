/*
 * Derives keys from a password or from a master key through one shared routine, where only the
 * iteration count differs.
 */
#include "Util/Encryption/KeyDerivation.h"

#include "Util/Encryption/IKey.h"
#include "Util/StringHelper.h"

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

namespace Halmora::Util {
namespace {

// The count isn't stored beside the salt in a blob, so another value would derive a different key
// from the same password and salt.
constexpr unsigned passwordIterations = 20000;
constexpr unsigned packetKeyIterations = 1;

SecByteBlock deriveKey(const SecByteBlock& secret, const SecByteBlock& salt, unsigned iterations)
{
    SecByteBlock key(symmetricKeySize);
    // The 32 bytes fit into one 64-byte HMAC output, so the iteration count is the whole cost.
    // PBKDF2 ignores the purpose octet, 0.
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512>().DeriveKey(key, key.size(), 0, secret, secret.size(), salt,
                                                              salt.size(), iterations);
    return key;
}

/// Goes character by character, because a `std::string` of the whole password would be freed unwiped.
SecByteBlock utf8Of(std::wstring_view password)
{
    SecByteBlock utf8;
    for (const wchar_t& character : password)
        utf8 += toBytes(StringHelper::toUtf8({&character, 1}));
    return utf8;
}

} // namespace

SecByteBlock generateSalt()
{
    return randomBytes(saltSize);
}

SecByteBlock deriveKeyFromPassword(std::wstring_view password, const SecByteBlock& salt)
{
    return deriveKey(utf8Of(password), salt, passwordIterations);
}

SecByteBlock derivePacketKey(const SecByteBlock& salt, const SecByteBlock& masterKey)
{
    return deriveKey(masterKey, salt, packetKeyIterations);
}

} // namespace Halmora::Util
