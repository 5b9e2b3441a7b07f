/*
 * Writes text as UTF8String elements and reads string elements of several types into wide strings.
 * `StringHelper` converts the characters, and Crypto++ handles the element around them.
 */
#include "Util/ASN1/Strings.h"

#include "Util/HalmoraError.h"

#include <cryptopp/asn.h>

namespace Halmora::Util::ASN1 {

void checkStringTag(byte tag)
{
    // Crypto++ has no name for it.
    constexpr byte characterString = 29;

    switch (tag) {
    case CryptoPP::BIT_STRING:
    case CryptoPP::OCTET_STRING:
    case CryptoPP::UTF8_STRING:
    case CryptoPP::NUMERIC_STRING:
    case CryptoPP::PRINTABLE_STRING:
    case CryptoPP::T61_STRING:
    case CryptoPP::VIDEOTEXT_STRING:
    case CryptoPP::IA5_STRING:
    case CryptoPP::GRAPHIC_STRING:
    case CryptoPP::VISIBLE_STRING:
    case CryptoPP::GENERAL_STRING:
    case characterString: return;
    case CryptoPP::UNIVERSAL_STRING:
    case CryptoPP::BMP_STRING: throw HALMORA_ERROR(HEC_ASN1UnsupportedStringType);
    default: throw HALMORA_ERROR(HEC_ASN1NotStringType);
    }
}

std::size_t derEncodeUtf8String(BufferedTransformation& target, std::wstring_view text)
{
    return derEncodeUtf8Bytes(target, StringHelper::encodeAsn1Text(text, CryptoPP::UTF8_STRING));
}

std::size_t derEncodeUtf8Bytes(BufferedTransformation& target, std::string_view utf8)
{
    // The result counts identifier and length too, so 5 bytes of text give 7.
    return CryptoPP::DEREncodeTextString(target, reinterpret_cast<const byte*>(utf8.data()), utf8.size(),
                                         CryptoPP::UTF8_STRING);
}

std::size_t berDecodeString(BufferedTransformation& source, std::wstring& text)
{
    byte tag = 0;
    // Peeking leaves the identifier in place for the decoder below, which reads it again. An
    // exhausted source fails here.
    if (source.Peek(tag) == 0)
        throw CryptoPP::BERDecodeErr();

    SecByteBlock content;
    // The tag is compared with itself, so this call doesn't restrict the string type.
    CryptoPP::BERDecodeTextString(source, content, tag);
    text = StringHelper::decodeAsn1Text(asText(content), tag);
    // Counts encoded bytes, not characters: "é" in UTF-8 counts as 2.
    return content.size();
}

} // namespace Halmora::Util::ASN1
