/*
 * Converts a memento to the bytes that the local log keeps, and back. `DEREncode` and `BERDecode`
 * must name the same fields in the same order.
 */
#include "HighLevel/SerializableMemento.h"

#include "Util/ASN1/Record.h"

namespace Halmora::HighLevel {

SerializableMemento::SerializableMemento(Uri parent, Uri own)
    : parentUri(std::move(parent)), ownUri(std::move(own))
{}

SerializableMemento::SerializableMemento(const SecByteBlock& stored)
{
    ASN1::fromDer(stored, *this);
}

SecByteBlock SerializableMemento::toBytes() const
{
    return ASN1::toDer(*this);
}

void SerializableMemento::DEREncode(BufferedTransformation& target) const
{
    // The version travels as an unsigned number: the initial -1 is written as 4294967295, and the
    // cast in `BERDecode` makes it -1 again.
    ASN1::encodeSequence(target, lastKnownEtag, static_cast<std::uint32_t>(storedVersion), ownUri, parentUri);
}

void SerializableMemento::BERDecode(BufferedTransformation& source)
{
    std::uint32_t version = 0;
    ASN1::decodeSequence(source, lastKnownEtag, version, ownUri, parentUri);
    storedVersion = static_cast<std::int32_t>(version);
}

} // namespace Halmora::HighLevel
