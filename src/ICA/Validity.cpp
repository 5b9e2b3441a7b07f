/*
 * Writes and reads the two times as one tagged record, in the same field order both ways.
 */
#include "ICA/Validity.h"

#include "Util/ASN1/Record.h"

namespace Halmora::ICA {

using ASN1::TimeField;

// The clock is read once, so both are equal.
Validity::Validity() : notBefore(ASN1::currentTime()), notAfter(notBefore) {}

void Validity::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::Validity, TimeField{notBefore}, TimeField{notAfter});
}

void Validity::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeRecord(source, Tag::Validity, TimeField{notBefore}, TimeField{notAfter});
}

} // namespace Halmora::ICA
