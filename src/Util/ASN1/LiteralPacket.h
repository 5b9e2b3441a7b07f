#pragma once

#include "Util/ASN1/ASNObjects.h"
#include "Util/ASN1/DataPacketEncoder.h"
#include "Util/ASN1/DataReceiverFilter.h"
#include "Util/ASN1/FieldReceivers.h"

// The literal data packet: data as it is, behind a header whose meaning is the caller's.

namespace Halmora::Util::ASN1 {

class LiteralDPEncoderFilter : public DataPacketEncoder {
public:
    /// A time that isn't writable fails at the first put, with `HEC_ASN1TimeEncodingError`.
    LiteralDPEncoderFilter(std::int64_t time, const SecByteBlock& headerBytes, std::uint32_t number,
                           ExtensionList extensions, BufferedTransformation* attachment);

private:
    std::unique_ptr<CryptoPP::Filter> writeHeader(BufferedTransformation& target) override;

    const std::int64_t time;
    const SecByteBlock headerBytes;
    const std::uint32_t number;
    const ExtensionList extensions;
};

class LiteralDPPacket : public GeneralReceiver {
public:
    explicit LiteralDPPacket(IAttachmentProvider& owner);

    /// Whether the time, the header bytes and the number have been read, and found well-formed.
    bool isHeaderComplete() const { return headerComplete; }

    std::int64_t getTime() const { return time; }
    SecByteBlock getHeaderBytes() const { return headerBytesField.getString(); }
    std::uint32_t getNumber() const { return number; }
    /// These follow the header. Throws `BERDecodeErr` before they are complete.
    ExtensionList getExtensions() const { return extensionsField.getObject(); }

private:
    void onChildComplete(const IDataReceiver& child) override;

    const GeneralizedTimeReceiver& timeField;
    const OctetStringReceiver& headerBytesField;
    const UnsignedReceiver<std::uint32_t>& numberField;
    const ASNObjectReceiver<ExtensionList>& extensionsField;
    std::int64_t time = 0;
    std::uint32_t number = 0;
    bool headerComplete = false;
};

class LiteralDPDecoderFilter : public DataReceiverFilter {
public:
    explicit LiteralDPDecoderFilter(BufferedTransformation* attachment);

    const LiteralDPPacket& getPacket() const { return packet; }

private:
    const LiteralDPPacket& packet;
};

} // namespace Halmora::Util::ASN1
