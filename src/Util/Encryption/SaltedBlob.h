#pragma once

#include "Util/Bytes.h"
#include "Util/HalmoraErrorCodes.h"

#include <optional>
#include <string_view>

// A block of bytes, encrypted and authenticated under a master key. It carries the outer salt with which that
// key was derived from the password, so either of the two opens it.
//
// Opening gives the plain bytes only after their MAC has been verified. Otherwise it gives nothing, and sets
// `error` to `HEC_SerSaltedPacketError` (no such blob) or `HEC_SerHashVerificationError` (a wrong key, or
// changed bytes). Other failures, such as `HEC_KeysOutOfDateError`, are thrown.

namespace Halmora::Util {

SecByteBlock encryptBlob(const SecByteBlock& plain, const SecByteBlock& masterKey,
                         const SecByteBlock& outerSalt);

/// Opens the packets inside a blob.
std::optional<SecByteBlock> decryptBlob(const SecByteBlock& innerPackets, const SecByteBlock& key,
                                        HalmoraErrorCode& error);

/// Sets `outerSalt` on success only.
std::optional<SecByteBlock> decryptBlobWithKey(const SecByteBlock& blob, const SecByteBlock& key,
                                               SecByteBlock& outerSalt, HalmoraErrorCode& error);

/// Sets `key` and `outerSalt`, with which the caller can encrypt again, on success only.
std::optional<SecByteBlock> decryptBlobWithPassword(const SecByteBlock& blob, std::wstring_view password,
                                                    SecByteBlock& key, SecByteBlock& outerSalt,
                                                    HalmoraErrorCode& error);

void encodeSaltedPacket(BufferedTransformation& target, const SecByteBlock& outerSalt,
                        const SecByteBlock& innerPackets);
/// Throws `BERDecodeErr`.
void decodeSaltedPacket(BufferedTransformation& source, SecByteBlock& outerSalt, SecByteBlock& innerPackets);

} // namespace Halmora::Util
