/*
 * Encrypts a block of bytes under a master key, protects the result with a MAC, and wraps it
 * together with the outer salt. Opening runs backwards: `unwrap` splits off the salt, a password
 * is turned into the key with it if need be, and `decryptBlob` verifies the packets and then
 * decrypts them. Malformed input and a failed MAC come back as error codes, while other exceptions
 * pass through to the caller.
 */
#include "Util/Encryption/SaltedBlob.h"

#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/Record.h"
#include "Util/Encryption/KeyDerivation.h"
#include "Util/HalmoraError.h"

namespace Halmora::Util {
namespace {

// Writing and reading have to agree on this number, because `decryptBlob` offers the readers a
// single key, filed under version 0.
constexpr int blobKeyVersion = 0;

/// Sends the message end itself, so that trailing octets can't spare the packet its final check.
template <class Reader>
SecByteBlock unpack(const SecByteBlock& packet, const IKey& key)
{
    ASN1::SecByteBlockSink data;
    Reader reader(key, new CryptoPP::Redirector(data));
    reader.Put(packet, packet.size());
    reader.MessageEnd();
    return data.bytes();
}

bool unwrap(const SecByteBlock& blob, SecByteBlock& outerSalt, SecByteBlock& innerPackets,
            HalmoraErrorCode& error)
{
    try {
        CryptoPP::StringStore source(blob.data(), blob.size());
        decodeSaltedPacket(source, outerSalt, innerPackets);
        // Success leaves `error` alone; `decryptBlob` sets it next.
        return true;
    } catch (const ASN1::BERDecodeErr&) {
        error = HEC_SerSaltedPacketError;
        return false;
    }
}

} // namespace

SecByteBlock encryptBlob(const SecByteBlock& plain, const SecByteBlock& masterKey,
                         const SecByteBlock& outerSalt)
{
    ASN1::SecByteBlockSink innerPackets;
    // Data passes from the outermost filter inwards: it is encrypted first, and the integrity
    // packet then encloses the ciphertext. `decryptBlob` has to undo the layers in the opposite
    // order. Each filter owns the one attached to it, but the redirector doesn't own
    // `innerPackets`, which is still needed after the writer.
    ASN1::SymmetricallyEncryptedDataPacketEncoderFilter writer(
        masterKey, blobKeyVersion, ASN1::SymmetricEncryptionAlgID::AES256,
        new ASN1::IntegrityPacket(masterKey, blobKeyVersion, randomBytes(ASN1::integritySaltSize),
                                  new CryptoPP::Redirector(innerPackets)));
    writer.Put(plain, plain.size());
    // The packets are complete only after the message end, so `innerPackets` mustn't be read
    // before it.
    writer.MessageEnd();

    ASN1::SecByteBlockSink blob;
    encodeSaltedPacket(blob, outerSalt, innerPackets.bytes());
    return blob.bytes();
}

std::optional<SecByteBlock> decryptBlob(const SecByteBlock& innerPackets, const SecByteBlock& key,
                                        HalmoraErrorCode& error)
{
    // Clears a code left from an earlier call, so that success always reports `HEC_NoError`.
    error = HEC_NoError;
    const AES256Key blobKey(key, blobKeyVersion);
    try {
        // A blob is in memory whole, so nothing of it needs to be decrypted before it has been verified.
        const SecByteBlock verified = unpack<ASN1::IntegrityProtectedDPFilter>(innerPackets, blobKey);
        // Works on the output of the first pass, never on the raw input.
        return unpack<ASN1::SymmetricallyEncryptedDPDecoderFilter>(verified, blobKey);
    } catch (const T_DerivedHalmoraError<HEC_SerHashVerificationError>&) {
        error = HEC_SerHashVerificationError;
    } catch (const ASN1::BERDecodeErr&) {
        error = HEC_SerSaltedPacketError;
    }
    return std::nullopt;
}

std::optional<SecByteBlock> decryptBlobWithKey(const SecByteBlock& blob, const SecByteBlock& key,
                                               SecByteBlock& outerSalt, HalmoraErrorCode& error)
{
    SecByteBlock salt;
    SecByteBlock innerPackets;
    if (!unwrap(blob, salt, innerPackets, error))
        return std::nullopt;

    auto plain = decryptBlob(innerPackets, key, error);
    if (plain)
        outerSalt = salt;
    return plain;
}

std::optional<SecByteBlock> decryptBlobWithPassword(const SecByteBlock& blob, std::wstring_view password,
                                                    SecByteBlock& key, SecByteBlock& outerSalt,
                                                    HalmoraErrorCode& error)
{
    SecByteBlock salt;
    SecByteBlock innerPackets;
    if (!unwrap(blob, salt, innerPackets, error))
        return std::nullopt;

    // The blob's own salt reproduces the key it was written with. A wrong password or a changed
    // salt gives another key, which shows up as a failed MAC.
    const SecByteBlock derivedKey = deriveKeyFromPassword(password, salt);
    auto plain = decryptBlob(innerPackets, derivedKey, error);
    if (plain) {
        key = derivedKey;
        outerSalt = salt;
    }
    return plain;
}

void encodeSaltedPacket(BufferedTransformation& target, const SecByteBlock& outerSalt,
                        const SecByteBlock& innerPackets)
{
    ASN1::encodeSequence(target, outerSalt, innerPackets);
}

void decodeSaltedPacket(BufferedTransformation& source, SecByteBlock& outerSalt, SecByteBlock& innerPackets)
{
    ASN1::decodeSequence(source, outerSalt, innerPackets);
}

} // namespace Halmora::Util
