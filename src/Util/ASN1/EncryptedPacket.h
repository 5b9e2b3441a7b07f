#pragma once

#include "Util/ASN1/DataPacketEncoder.h"
#include "Util/ASN1/DataReceiverFilter.h"
#include "Util/Encryption/KeyChooser.h"

// The symmetrically encrypted data packet. It doesn't notice changes: that is the integrity packet's job.

namespace Halmora::Util::ASN1 {

/// Encrypts under a key of the packet's own, derived from `keyBytes` and a fresh salt.
class SymmetricallyEncryptedDataPacketEncoderFilter : public DataPacketEncoder {
public:
    /// An unknown algorithm fails at the first put, with `HEC_UnknownEnum`.
    SymmetricallyEncryptedDataPacketEncoderFilter(const SecByteBlock& keyBytes, std::uint32_t keyVersion,
                                                  SymmetricEncryptionAlgID algorithm,
                                                  BufferedTransformation* attachment);

private:
    std::unique_ptr<CryptoPP::Filter> writeHeader(BufferedTransformation& target) override;

    const SecByteBlock keyBytes;
    const std::uint32_t keyVersion;
    const SymmetricEncryptionAlgID algorithm;
};

/// Throws `HEC_KeysOutOfDateError`, before any output, when it lacks the packet's key.
class SymmetricallyEncryptedDPDecoderFilter : public DataReceiverFilter {
public:
    SymmetricallyEncryptedDPDecoderFilter(KeyChooser keys, BufferedTransformation* attachment);
};

} // namespace Halmora::Util::ASN1
