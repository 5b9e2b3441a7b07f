#pragma once

#include "Util/Bytes.h"

#include <string_view>

// The cryptography of an exchange. Every constant here is shared with peers.

namespace Halmora::ICA {

/// Stands in for the hash of the message before an `Invite`, which has none.
inline constexpr std::string_view invitationLabel = "KELINV1";

/// A password is stretched; the replies' secrets have full strength already.
inline constexpr unsigned passwordIterations = 20000;
inline constexpr unsigned replyIterations = 1;

SecByteBlock deriveHmacKey(const SecByteBlock& secret, const SecByteBlock& previousMessageHash,
                           const SecByteBlock& salt, unsigned iterations);

/// HMAC-SHA-512.
SecByteBlock computeHmac(const SecByteBlock& key, const SecByteBlock& data);
/// Wants the whole HMAC, and takes the same time wherever it differs.
bool isHmacOf(const SecByteBlock& hmac, const SecByteBlock& key, const SecByteBlock& data);

} // namespace Halmora::ICA
