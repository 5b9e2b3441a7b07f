#pragma once

#include "Util/Bytes.h"

#include <string>
#include <string_view>

namespace Halmora::Util::ASN1 {

/// Accepts the identifiers whose content we read as UTF-8. Throws `HEC_ASN1UnsupportedStringType` for the
/// two string types with wider characters, and `HEC_ASN1NotStringType` for everything else.
void checkStringTag(byte tag);

/// Both write a UTF8String and return the number of bytes written.
std::size_t derEncodeUtf8String(BufferedTransformation& target, std::wstring_view text);
std::size_t derEncodeUtf8Bytes(BufferedTransformation& target, std::string_view utf8);

/// Reads a string of any accepted type and returns the length of its content in bytes.
std::size_t berDecodeString(BufferedTransformation& source, std::wstring& text);

} // namespace Halmora::Util::ASN1
