/*
 * Encodes booleans and one-octet enumerators as DER elements for the field templates, returning
 * their full size.
 */
#include "Util/ASN1/Record.h"

namespace Halmora::Util::ASN1 {

std::size_t derEncodeBool(BufferedTransformation& target, bool value)
{
    // DER permits no other octet than 0xFF for true.
    const byte element[] = {CryptoPP::BOOLEAN, 1, value ? byte{0xFF} : byte{0x00}};
    target.Put(element, sizeof element);
    return sizeof element;
}

std::size_t derEncodeEnumerated(BufferedTransformation& target, byte value)
{
    // Values from 128 take two content octets, the first zero, to stay positive.
    return CryptoPP::DEREncodeUnsigned<std::uint64_t>(target, value, CryptoPP::ENUMERATED);
}

} // namespace Halmora::Util::ASN1
