#include "Util/ASN1/EncryptedPacket.h"

#include "Util/ASN1/FieldReceivers.h"
#include "Util/Encryption/KeyDerivation.h"
#include "Util/Encryption/PgpCfb.h"
#include "Util/HalmoraError.h"

#include <cryptopp/rijndael.h>

namespace Halmora::Util::ASN1 {
namespace {

/// Null when the data is stored as it is.
template <template <class> class CipherFilter>
std::unique_ptr<CryptoPP::Filter> makeCipher(SymmetricEncryptionAlgID algorithm, const SecByteBlock& keyBytes,
                                             const SecByteBlock& salt)
{
    switch (algorithm) {
    case SymmetricEncryptionAlgID::NoEncryption: return nullptr;
    case SymmetricEncryptionAlgID::AES256:
        return std::make_unique<CipherFilter<CryptoPP::Rijndael>>(derivePacketKey(salt, keyBytes));
    }
    throw HALMORA_ERROR(HEC_UnknownEnum);
}

class SymmetricallyEncryptedDPPacket : public GeneralReceiver {
public:
    SymmetricallyEncryptedDPPacket(DataReceiverFilter& owner, KeyChooser keys)
        : GeneralReceiver(privateConstructed, numberOf(Tag::SymmetricallyEncryptedDataPacket), false),
          owner(owner),
          keys(std::move(keys)),
          keyVersion(addChild<UnsignedReceiver<std::uint32_t>>()),
          salt(addChild<OctetStringReceiver>())
    {
        addChild<UnlimitedLengthOctetStringReceiver2>(owner);
    }

private:
    void onChildComplete(const IDataReceiver& child) override
    {
        if (&child != &salt)
            return;
        const IKey& key = keys.chooseKey(keyVersion.getValue());
        if (auto cipher =
                makeCipher<PGP_CFB_DecFilter>(key.getAlgorithmId(), key.getKeyBytes(), salt.getString()))
            owner.insertTransformation(std::move(cipher));
    }

    DataReceiverFilter& owner;
    const KeyChooser keys;
    const UnsignedReceiver<std::uint32_t>& keyVersion;
    const OctetStringReceiver& salt;
};

} // namespace

SymmetricallyEncryptedDataPacketEncoderFilter::SymmetricallyEncryptedDataPacketEncoderFilter(
    const SecByteBlock& keyBytes, std::uint32_t keyVersion, SymmetricEncryptionAlgID algorithm,
    BufferedTransformation* attachment)
    : DataPacketEncoder(Tag::SymmetricallyEncryptedDataPacket, packetChunkSize, attachment),
      keyBytes(keyBytes),
      keyVersion(keyVersion),
      algorithm(algorithm)
{}

std::unique_ptr<CryptoPP::Filter>
SymmetricallyEncryptedDataPacketEncoderFilter::writeHeader(BufferedTransformation& target)
{
    const SecByteBlock salt = generateSalt();
    encode(target, keyVersion, salt);
    return makeCipher<PGP_CFB_EncFilter>(algorithm, keyBytes, salt);
}

SymmetricallyEncryptedDPDecoderFilter::SymmetricallyEncryptedDPDecoderFilter(
    KeyChooser keys, BufferedTransformation* attachment)
    : DataReceiverFilter(attachment)
{
    makeRoot<SymmetricallyEncryptedDPPacket>(*this, std::move(keys));
}

} // namespace Halmora::Util::ASN1
