/*
 * Puts a time, caller-defined header bytes, a number and extensions in front of unmodified data,
 * and reads them back. The encoder supplies these fields to its packet base class; the decoder
 * installs a receiver that exposes them through getters while the data passes through to the
 * attachment.
 */
#include "Util/ASN1/LiteralPacket.h"

namespace Halmora::Util::ASN1 {
namespace {

constexpr std::size_t literalChunkSize = 65536;

} // namespace

LiteralDPEncoderFilter::LiteralDPEncoderFilter(std::int64_t time, const SecByteBlock& headerBytes,
                                               std::uint32_t number, ExtensionList extensions,
                                               BufferedTransformation* attachment)
    : DataPacketEncoder(Tag::LiteralDataPacket, literalChunkSize, attachment),
      time(time),
      headerBytes(headerBytes),
      number(number),
      extensions(std::move(extensions))
{}

std::unique_ptr<CryptoPP::Filter> LiteralDPEncoderFilter::writeHeader(BufferedTransformation& target)
{
    // The same order as the children of `LiteralDPPacket`; the two have to change together.
    encode(target, TimeField{time}, headerBytes, number, extensions);
    return nullptr;
}

LiteralDPPacket::LiteralDPPacket(IAttachmentProvider& owner)
    : GeneralReceiver(privateConstructed, numberOf(Tag::LiteralDataPacket), false),
      timeField(addChild<GeneralizedTimeReceiver>()),
      headerBytesField(addChild<OctetStringReceiver>()),
      numberField(addChild<UnsignedReceiver<std::uint32_t>>()),
      extensionsField(addChild<ASNObjectReceiver<ExtensionList>>(universalConstructed, CryptoPP::SEQUENCE))
{
    // The data comes last, behind the extensions.
    addChild<UnlimitedLengthOctetStringReceiver2>(owner);
}

void LiteralDPPacket::onChildComplete(const IDataReceiver& child)
{
    // Decoded here, so that a bad value fails the transfer like any other damage and not a later getter.
    if (&child == &numberField) {
        time = timeField.getTime();
        number = numberField.getValue();
        // Set after both conversions, so it stays false if one throws. The extensions may still be
        // outstanding at this point.
        headerComplete = true;
    }
}

LiteralDPDecoderFilter::LiteralDPDecoderFilter(BufferedTransformation* attachment)
    : DataReceiverFilter(attachment), packet(makeRoot<LiteralDPPacket>(*this))
{}

} // namespace Halmora::Util::ASN1
