/*
 * Frames data as a private-class element that ends in an HMAC, and checks that HMAC while reading
 * such an element. The writer sends the header and the data through `covered`, which feeds the MAC
 * and the attachment alike; the MAC field and the closing octets follow outside it. The reader
 * buffers what it consumes until key version, salt and algorithm are known, then hashes that and
 * goes on until the data field ends. Both sides get their MAC from `makeHmac`, so they must agree
 * on the key bytes, those three values and the exact octets covered.
 */
#include "Util/ASN1/IntegrityPacket.h"

#include "Util/ASN1/DataPacketEncoder.h"
#include "Util/ASN1/FieldReceivers.h"
#include "Util/HalmoraError.h"

#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <cryptopp/whrlpool.h>

namespace Halmora::Util::ASN1 {
namespace {

/// Sets the MAC key apart from the cipher key, which comes from the same key bytes. Stored data relies on it.
constexpr std::string_view macKeyLabel = "Kelvara-integrity";
// Neither this size nor the iteration count is written into the packet, so changing one makes
// stored packets fail verification.
constexpr std::size_t macKeySize = 64;
constexpr unsigned macKeyIterations = 2;

constexpr HashAlgorithm writtenAlgorithm = HashAlgorithm::SHA512;
// Has to match `writtenAlgorithm`: the MAC field declares this length up front, and its encoder
// throws if the digest is longer or shorter.
constexpr std::size_t writtenMacSize = CryptoPP::SHA512::DIGESTSIZE;

/// Calls `use` with a hash of the algorithm's class.
template <class Use>
auto withHash(HashAlgorithm algorithm, const Use& use)
{
    switch (algorithm) {
    case HashAlgorithm::SHA256: return use(CryptoPP::SHA256());
    case HashAlgorithm::SHA384: return use(CryptoPP::SHA384());
    case HashAlgorithm::SHA512: return use(CryptoPP::SHA512());
    case HashAlgorithm::Whirlpool: return use(CryptoPP::Whirlpool());
    }
    // Reached when the octet read from a packet is none of the enumerators, such as 4.
    throw HALMORA_ERROR(HEC_IntegrityPacketUnknownHashAlgorithm);
}

std::unique_ptr<CryptoPP::HashTransformation> makeHmac(const SecByteBlock& keyBytes, std::uint32_t keyVersion,
                                                       HashAlgorithm algorithm, const SecByteBlock& salt)
{
    const SecByteBlock macKey = deriveMacKey(keyBytes, keyVersion, algorithm, salt);
    return withHash(algorithm, [&]<class Hash>(const Hash&) -> std::unique_ptr<CryptoPP::HashTransformation> {
        return std::make_unique<CryptoPP::HMAC<Hash>>(macKey, macKey.size());
    });
}

// Its members are initialised in declaration order, which adds the children in the order of the
// fields on the wire. Reordering the references below changes the format that is read.
class IntegrityProtectedDPPacket : public GeneralReceiver {
public:
    IntegrityProtectedDPPacket(IAttachmentProvider& owner, KeyChooser keys)
        : GeneralReceiver(privateConstructed, numberOf(Tag::IntegrityPacket), false),
          keys(std::move(keys)),
          keyVersion(addChild<UnsignedReceiver<std::uint32_t>>()),
          salt(addChild<OctetStringReceiver>()),
          algorithm(addChild<UnsignedReceiver<byte>>(CryptoPP::ENUMERATED)),
          data(addChild<UnlimitedLengthOctetStringReceiver2>(owner)),
          storedMac(addChild<OctetStringReceiver>())
    {}

private:
    void onBytesConsumed(ByteView octets) override
    {
        // The HMAC can't exist before the algorithm field is read, so earlier octets are kept for
        // `startHashing`. After the data field nothing is hashed, because the MAC doesn't cover
        // itself.
        if (!hmac)
            header.Put(octets.data(), octets.size());
        else if (!stopHashing)
            hmac->Update(octets.data(), octets.size());
    }

    void onChildComplete(const IDataReceiver& child) override
    {
        if (&child == &algorithm)
            startHashing();
        else if (&child == &data)
            stopHashing = true;
        else if (&child == &storedMac)
            verify();
    }

    // The packet completes only with all of its fields, so every end without a verified MAC comes here.
    [[noreturn]] void failIncomplete(const char* message) const override
    {
        if (!verified)
            throw HALMORA_ERROR(HEC_SerHashVerificationError);
        // The MAC matched, but the packet still lacks its end.
        GeneralReceiver::failIncomplete(message);
    }

    void startHashing()
    {
        // The algorithm is the last of the three header fields, so version and salt are readable
        // by now.
        const std::uint32_t version = keyVersion.getValue();
        const IKey& key = keys.chooseKey(version);
        hmac = makeHmac(key.getKeyBytes(), version, HashAlgorithm{algorithm.getValue()}, salt.getString());
        const SecByteBlock octets = header.bytes();
        hmac->Update(octets, octets.size());
    }

    void verify()
    {
        const SecByteBlock mac = storedMac.getString();
        // The size comes first because `Verify` reads a whole digest from the pointer: with
        // SHA-512, a 48-byte MAC would be read 16 bytes past its end.
        verified = mac.size() == hmac->DigestSize() && hmac->Verify(mac);
        if (!verified)
            throw HALMORA_ERROR(HEC_SerHashVerificationError);
    }

    const KeyChooser keys;
    const UnsignedReceiver<std::uint32_t>& keyVersion;
    const OctetStringReceiver& salt;
    const UnsignedReceiver<byte>& algorithm;
    const UnlimitedLengthOctetStringReceiver2& data;
    const OctetStringReceiver& storedMac;

    /// What came before the HMAC could be made.
    SecByteBlockSink header;
    std::unique_ptr<CryptoPP::HashTransformation> hmac;
    bool stopHashing = false;
    bool verified = false;
};

} // namespace

SecByteBlock deriveMacKey(const SecByteBlock& keyBytes, std::uint32_t keyVersion, HashAlgorithm algorithm,
                          const SecByteBlock& salt)
{
    SecByteBlock secret = keyBytes;
    // The version is appended in decimal, so version 3 adds "Kelvara-integrity3" to the key bytes.
    secret += toBytes(std::string(macKeyLabel) + std::to_string(keyVersion));
    return withHash(algorithm, [&]<class Hash>(const Hash&) {
        SecByteBlock macKey(macKeySize);
        CryptoPP::PKCS5_PBKDF2_HMAC<Hash>().DeriveKey(macKey, macKey.size(), 0, secret, secret.size(), salt,
                                                      salt.size(), macKeyIterations);
        return macKey;
    });
}

// `mac` and `covered` have to be declared before `dataWriter`, which writes into `covered`. The
// proxy passes the MAC field on to this filter's attachment but not its message end, since the
// packet's closing octets are still to come.
IntegrityPacket::IntegrityPacket(const SecByteBlock& keyBytes, std::uint32_t keyVersion,
                                 const SecByteBlock& salt, BufferedTransformation* attachment)
    : Filter(attachment),
      keyVersion(keyVersion),
      salt(salt),
      mac(makeHmac(keyBytes, keyVersion, writtenAlgorithm, salt),
          new ASNOctetStringBEREncoder(universalPrimitive, writtenMacSize,
                                       new CryptoPP::OutputProxy(*this, false), writtenMacSize)),
      covered([this](ByteView run) {
          mac.Put(run.data(), run.size());
          AttachedTransformation()->Put(run.data(), run.size());
      }),
      dataWriter(universalConstructed, indefiniteLength, new CryptoPP::Redirector(covered), packetChunkSize)
{}

std::size_t IntegrityPacket::Put2(const byte* data, std::size_t length, int messageEnd, bool)
{
    if (state == State::Ended) {
        // A bare message end is accepted here, because a hard flush may have ended the packet
        // before the caller does.
        if (length > 0 || !messageEnd)
            throw HALMORA_ERROR(HEC_IntegrityPacketPutAfterEnd);
        return 0;
    }

    // Also runs for a message end without data, which gives a complete packet with empty content.
    if (state == State::Fresh)
        writeHeader();
    dataWriter.Put(data, length);
    covered.release();
    if (messageEnd)
        endPacket(messageEnd);
    return 0;
}

bool IntegrityPacket::IsolatedFlush(bool hardFlush, bool)
{
    // A negative count never reaches zero as each filter lowers it, so the message end travels to
    // the last one.
    constexpr int throughWholeChain = -1;
    if (hardFlush && state == State::Open)
        endPacket(throughWholeChain);
    return false;
}

void IntegrityPacket::writeHeader()
{
    if (state != State::Fresh)
        throw HALMORA_ERROR(HEC_IntegrityPacketHeaderWrittenTwice);
    DERIdentifierEncode(covered, privateConstructed, numberOf(Tag::IntegrityPacket));
    covered.Put(indefiniteLengthOctet);
    // The order has to match the reader's children.
    encode(covered, keyVersion, salt, EnumeratedField{writtenAlgorithm});
    state = State::Open;
}

void IntegrityPacket::endPacket(int messageEnd)
{
    if (state != State::Open)
        throw HALMORA_ERROR(HEC_IntegrityPacketEndOutOfOrder);
    // Set before anything is written, so a failure part of the way can't be followed by more data.
    state = State::Ended;
    dataWriter.MessageEnd();
    // The last chunk and the end of the data field must reach the MAC before it is finished.
    covered.release();
    mac.MessageEnd();
    AttachedTransformation()->Put(endOfContentsOctets, sizeof endOfContentsOctets);
    Output(0, nullptr, 0, messageEnd, true);
}

IntegrityProtectedDPFilter::IntegrityProtectedDPFilter(KeyChooser keys, BufferedTransformation* attachment)
    : DataReceiverFilter(attachment)
{
    makeRoot<IntegrityProtectedDPPacket>(*this, std::move(keys));
}

} // namespace Halmora::Util::ASN1
