#pragma once

#include "Util/Bytes.h"

#include <string_view>

// Both derivations are PBKDF2 with HMAC-SHA-512, and give `symmetricKeySize` bytes.

namespace Halmora::Util {

inline constexpr std::size_t saltSize = 32;

SecByteBlock generateSalt();

/// Slow on purpose. Throws `HEC_StringConversionError` for a password that has no UTF-8 form.
SecByteBlock deriveKeyFromPassword(std::wstring_view password, const SecByteBlock& salt);

/// For a master key that has full strength already. The salt comes first.
SecByteBlock derivePacketKey(const SecByteBlock& salt, const SecByteBlock& masterKey);

} // namespace Halmora::Util
