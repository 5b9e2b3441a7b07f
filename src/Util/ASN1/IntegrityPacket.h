#pragma once

#include "Util/ASN1/DataReceiverFilter.h"
#include "Util/ASN1/StreamEncoders.h"
#include "Util/Encryption/KeyChooser.h"
#include "Util/Encryption/StoredHashFilter.h"

// The integrity packet: the outermost packet of everything that is stored, which ends with an HMAC.

namespace Halmora::Util::ASN1 {

/// How many random bytes a writer is to be given as its salt.
inline constexpr std::size_t integritySaltSize = 64;

enum class HashAlgorithm : byte {
    SHA256 = 0,
    SHA384 = 1,
    SHA512 = 2,
    Whirlpool = 3
};

/// Throws `HEC_IntegrityPacketUnknownHashAlgorithm`.
SecByteBlock deriveMacKey(const SecByteBlock& keyBytes, std::uint32_t keyVersion, HashAlgorithm algorithm,
                          const SecByteBlock& salt);

/// Writes one packet, with HMAC-SHA-512, to the attachment that it owns. The message end ends the packet, and
/// so does a hard flush after the first put. Data after that is `HEC_IntegrityPacketPutAfterEnd`.
class IntegrityPacket : public CryptoPP::Filter {
public:
    IntegrityPacket(const SecByteBlock& keyBytes, std::uint32_t keyVersion, const SecByteBlock& salt,
                    BufferedTransformation* attachment = nullptr);

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override;
    bool IsolatedFlush(bool hardFlush, bool blocking) override;

private:
    enum class State {
        Fresh,
        Open,
        Ended
    };

    void writeHeader();
    void endPacket(int messageEnd);

    const std::uint32_t keyVersion;
    const SecByteBlock salt;
    State state = State::Fresh;
    /// Writes the MAC field to the attachment when its message ends.
    StoredHashFilter mac;
    /// The way to the attachment for all that the MAC covers.
    Batcher covered;
    ASNOctetStringBEREncoder dataWriter;
};

/// Passes the data on **before** it is verified. The caller may rely on it only once the message end has been
/// put without an exception, and has to discard it otherwise.
///
/// A MAC that is wrong or missing, also because the packet is cut short, is `HEC_SerHashVerificationError`; a
/// key that isn't among `keys` is `HEC_KeysOutOfDateError`.
class IntegrityProtectedDPFilter : public DataReceiverFilter {
public:
    IntegrityProtectedDPFilter(KeyChooser keys, BufferedTransformation* attachment);
};

} // namespace Halmora::Util::ASN1
