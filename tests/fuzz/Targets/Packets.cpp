// The input is one of a stored file's packets, told by its first octet. The packets around it are added as
// someone would who has the key, so that the inner readers see it behind a good MAC.

#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/LiteralPacket.h"
#include "Util/Encryption/SaltedBlob.h"
#include "Util/Serialization/SerializationHelper.h"
#include "fuzz/Target.h"

#include <cryptopp/gzip.h>

namespace Halmora::Fuzz {
namespace {

using namespace Util::ASN1;

/// From the inside out.
constexpr Tag layers[] = {Tag::CompressedDataPacket, Tag::LiteralDataPacket,
                          Tag::SymmetricallyEncryptedDataPacket, Tag::IntegrityPacket};

// `run` compares what it reads with this text, so the seeds have to be made from it.
constexpr std::string_view content = "Only this content was ever stored, and only this content was stored.";

// The writers and the readers below share this key, which is why packets wrapped here open again
// in `read`.
const Util::AES256Key key(toBytes("The 32 octets of a key for tests"), 0);

Refusals packetRefusals()
{
    return {HEC_SerHashVerificationError, HEC_KeysOutOfDateError, HEC_UnknownEnum,
            HEC_IntegrityPacketUnknownHashAlgorithm};
}

// The filter that is returned owns `attachment`, as is usual in Crypto++, and writes the finished
// packet to it. The default case stands for the outermost layer.
std::unique_ptr<BufferedTransformation> writerOf(Tag layer, BufferedTransformation* attachment)
{
    switch (layer) {
    case Tag::CompressedDataPacket: return std::make_unique<CompressedDataPacketEncoderFilter>(attachment);
    case Tag::LiteralDataPacket: {
        ExtensionList extensions;
        extensions.try_emplace(emailAddressOid(), emailAddressOid(), toBytes("value"));
        return std::make_unique<LiteralDPEncoderFilter>(0, toBytes("hash"), 1, extensions, attachment);
    }
    case Tag::SymmetricallyEncryptedDataPacket: return key.createEncryptFilter(attachment);
    default: return std::make_unique<IntegrityPacket>(key.getKeyBytes(), 0, toBytes("salt"), attachment);
    }
}

std::string wrappedIn(Tag layer, std::string_view data)
{
    std::string packet;
    Util::SerializationHelper::pumpBytesToSink(toBytes(data),
                                               writerOf(layer, new CryptoPP::StringSink(packet)));
    return packet;
}

// Made by hand, since the encoder in `writerOf` is given no algorithm. The compressed octets also
// go in as a constructed octet string.
std::string gzipPacket()
{
    constexpr byte gzipAlgorithm = 4;
    std::string stream;
    // The `true` pumps everything and ends the message within the constructor, so `stream` is
    // complete on the next line.
    CryptoPP::StringSource(std::string(content), true, new CryptoPP::Gzip(new CryptoPP::StringSink(stream)));
    return derOf([&](BufferedTransformation& target) {
        encodeRecord(target, Tag::CompressedDataPacket, gzipAlgorithm, [&](BufferedTransformation& packet) {
            encodeRecord(packet, byte{universalConstructed | byte{CryptoPP::OCTET_STRING}}, toBytes(stream));
        });
    });
}

/// The file's content; nothing when it is refused.
std::optional<std::string> read(std::string_view stored, std::size_t pieceSize)
{
    Util::KeyRing keys;
    // Both keys are on the ring, so an encrypted packet can ask for either.
    Util::addKey(keys, key.clone());
    Util::addKey(keys, Util::NoEncryptionKey::instance().clone());

    std::string plain;
    auto* literal =
        new LiteralDPDecoderFilter(new CompressedDPDecoderFilter(new CryptoPP::StringSink(plain)));
    // Data runs through the integrity check, decryption, the literal packet and decompression into
    // `plain`. Each filter owns the next, so `literal` is valid just as long as `chain` is.
    IntegrityProtectedDPFilter chain(key,
                                     new SymmetricallyEncryptedDPDecoderFilter(std::move(keys), literal));
    const auto feed = [&] {
        // `pieceSize` may be 0 only if `stored` is empty, as the loop would not advance otherwise.
        // `run` keeps to that: it passes the full size, or at least 1.
        for (std::size_t done = 0; done < stored.size(); done += pieceSize) {
            const std::string_view piece = stored.substr(done, pieceSize);
            chain.Put(reinterpret_cast<const byte*>(piece.data()), piece.size());
        }
        // The end of the message is part of what may be refused, as a filter can hold back its
        // verdict until then.
        chain.MessageEnd();
    };
    try {
        if (!accepts(packetRefusals(), feed))
            return std::nullopt;
    } catch (const CryptoPP::Inflator::Err&) {
        // Broken compressed data shows up as an exception of Crypto++ itself, which isn't among
        // the codes of `packetRefusals`.
        return std::nullopt;
    }
    require(literal->getPacket().isHeaderComplete(), "a whole file has a header");
    return plain;
}

void readBlob(std::string_view blob)
{
    SecByteBlock salt;
    HalmoraErrorCode error = HEC_NoError;
    accepts(packetRefusals(), [&] {
        const auto plain = Util::decryptBlobWithKey(toBytes(blob), key.getKeyBytes(), salt, error);
        // A blob can fail in two ways, by an exception that `accepts` takes or by an empty result.
        // The second must come with a code, and a success must come without one.
        require(plain.has_value() == (error == HEC_NoError), "a blob that doesn't open gives a reason");
    });
}

class PacketsTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        std::vector<std::string> seeds = {gzipPacket()};
        std::string packet(content);
        // Each packet wraps the one before, so the seeds grow from a bare compressed packet to a
        // whole stored file.
        for (const Tag layer : layers)
            seeds.push_back(packet = wrappedIn(layer, packet));
        seeds.emplace_back(asText(Util::encryptBlob(toBytes(content), key.getKeyBytes(), toBytes("salt"))));
        return seeds;
    }

    void run(std::string_view input) override
    {
        const CryptoPP::StringStore source(reinterpret_cast<const byte*>(input.data()), input.size());
        // A constructed sequence is taken for a blob, which has no layers around it.
        if (nextIs(source, universalConstructed, CryptoPP::SEQUENCE))
            return readBlob(input);

        std::string stored(input);
        bool isInside = false;
        // An input that starts as a literal packet passes the first two rounds unwrapped, then
        // gets encrypted and gets its MAC. One that starts as an integrity packet, or as no known
        // layer, stays as it is.
        for (const Tag layer : layers) {
            if (isInside)
                stored = wrappedIn(layer, stored);
            // This comes after the wrapping, so that a packet isn't put into another of its own
            // kind. It looks at the input and not at `stored`, whose first octet changes.
            isInside = isInside || nextIs(source, layer);
        }

        constexpr std::size_t largestPiece = 19;
        const auto plain = read(stored, stored.size());
        // The pieces have 1 to 19 octets, depending on the input: 40 octets arrive in pieces of 3,
        // since 40 % 19 is 2.
        require(read(stored, 1 + input.size() % largestPiece) == plain, "it doesn't matter how bytes arrive");
        // Equality means that no layer was added here, so the MAC came with the input.
        if (plain && stored == input)
            require(*plain == content, "nobody makes a MAC without the key");
    }
};

} // namespace

std::unique_ptr<Target> makePacketsTarget()
{
    return std::make_unique<PacketsTarget>();
}

} // namespace Halmora::Fuzz
