#pragma once

#include "Util/ASN1/GeneralReceiver.h"
#include "Util/ASN1/Record.h"

// Receivers of the fields that packets are made of. A value can be taken once its receiver is complete.

namespace Halmora::Util::ASN1 {

/// Header fields are read before any MAC has vouched for them, so one must not be able to fill the memory.
inline constexpr std::uint32_t maxHeaderFieldLength = 1 << 20;

/// An element that is kept in memory. Its length has to be definite, and at most `maxLength`.
class BufferedReceiver : public GeneralReceiver {
protected:
    BufferedReceiver(byte classOctet, std::uint64_t number, std::uint32_t maxLength)
        : GeneralReceiver(classOctet, number, true), maxLength(maxLength)
    {}

private:
    void onLength(const LengthReceiver& length) override;

    const std::uint32_t maxLength;
};

/// Collects the content of an element.
class DefiniteByteArrayReceiver : public BufferedReceiver {
public:
    DefiniteByteArrayReceiver(byte classOctet, std::uint64_t number,
                              std::uint32_t maxLength = maxHeaderFieldLength)
        : BufferedReceiver(classOctet, number, maxLength)
    {}

    SecByteBlock getString() const { return content.getData(); }

private:
    const DataSinkReceiver& content = addChild<DataSinkReceiver>();
};

class OctetStringReceiver : public DefiniteByteArrayReceiver {
public:
    OctetStringReceiver() : DefiniteByteArrayReceiver(universalPrimitive, CryptoPP::OCTET_STRING) {}
};

class GeneralizedTimeReceiver : public DefiniteByteArrayReceiver {
public:
    GeneralizedTimeReceiver() : DefiniteByteArrayReceiver(universalPrimitive, CryptoPP::GENERALIZED_TIME) {}

    std::int64_t getTime() const { return parseAsn1Time(asText(getString()), false); }
};

/// Collects a whole record.
template <class Record>
class ASNObjectReceiver : public DefiniteByteArrayReceiver {
public:
    using DefiniteByteArrayReceiver::DefiniteByteArrayReceiver;

    Record getObject() const { return decodeAs<Record>(*getPacketBuffer()); }
};

/// An INTEGER or an ENUMERATED.
template <std::unsigned_integral Unsigned>
class UnsignedReceiver : public BufferedReceiver {
public:
    explicit UnsignedReceiver(byte number = CryptoPP::INTEGER)
        : BufferedReceiver(universalPrimitive, number, maxHeaderFieldLength), number(number)
    {
        addChild<DeadReceiver>();
    }

    /// Throws `BERDecodeErr` for a value that doesn't fit.
    Unsigned getValue() const { return berDecodeUnsigned<Unsigned>(*getPacketBuffer(), number); }

private:
    const byte number;
};

/// A primitive OCTET STRING whose content goes to the output of the tree.
class DataOutputterOctetStringReceiver : public GeneralReceiver {
public:
    explicit DataOutputterOctetStringReceiver(IAttachmentProvider& owner);
};

/// An element whose one child receives every element of the content, of which there is at least one.
class ArrayOfReceiver : public GeneralReceiver {
public:
    ArrayOfReceiver(byte classOctet, std::uint64_t number) : GeneralReceiver(classOctet, number, false) {}

private:
    std::size_t nextChildIndex() override;
};

/// A chunked OCTET STRING of any length, whose content goes to the output of the tree.
class UnlimitedLengthOctetStringReceiver2 : public ArrayOfReceiver {
public:
    explicit UnlimitedLengthOctetStringReceiver2(IAttachmentProvider& owner);
};

} // namespace Halmora::Util::ASN1
