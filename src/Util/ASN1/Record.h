#pragma once

#include "Util/ASN1/Element.h"
#include "Util/ASN1/Strings.h"
#include "Util/ASN1/Time.h"

#include <cryptopp/filters.h>

#include <concepts>
#include <limits>
#include <string>
#include <type_traits>

// Writing and reading a record by naming its fields:
//
//     encodeRecord(target, Tag::Validity, TimeField{notBefore}, TimeField{notAfter});
//     decodeRecord(source, Tag::Validity, TimeField{notBefore}, TimeField{notAfter});
//
// A field's type decides its form:
//
//     ASN1Object             what it writes and reads itself
//     std::wstring           UTF8String; read from any accepted string type
//     SecByteBlock           OCTET STRING
//     bool                   BOOLEAN
//     an unsigned integer    INTEGER, which has to fit the type
//     TimeField              GeneralizedTime; read as the nearest time that can be written again
//     EnumeratedField        ENUMERATED of one octet
//     a function             called with the enclosing encoder or decoder, for lists and optional fields
//
// Malformed input, a missing field and unread content are each a `BERDecodeErr`. The fields before the
// failure have been overwritten by then.

namespace Halmora::Util::ASN1 {

/// A record can't be written.
class DEREncodeErr : public CryptoPP::InvalidArgument {
public:
    explicit DEREncodeErr(const std::string& message) : InvalidArgument(message) {}
};

/// Both return the number of octets written.
std::size_t derEncodeBool(BufferedTransformation& target, bool value);
std::size_t derEncodeEnumerated(BufferedTransformation& target, byte value);

template <class Seconds>
struct TimeField {
    Seconds& seconds;
};
template <class Seconds>
TimeField(Seconds&) -> TimeField<Seconds>;

/// Reading doesn't check that the value is one of the enumerators.
template <class Enum>
struct EnumeratedField {
    Enum& value;
};
template <class Enum>
EnumeratedField(Enum&) -> EnumeratedField<Enum>;

template <std::unsigned_integral Unsigned>
Unsigned berDecodeUnsigned(BufferedTransformation& source, byte tag = CryptoPP::INTEGER)
{
    std::uint64_t value = 0;
    CryptoPP::BERDecodeUnsigned<std::uint64_t>(source, value, tag, 0, std::numeric_limits<Unsigned>::max());
    return static_cast<Unsigned>(value);
}

template <class Target, class Field>
void encodeField(Target& target, const Field& field)
{
    if constexpr (std::is_base_of_v<ASN1Object, Field>)
        field.DEREncode(target);
    else if constexpr (std::is_same_v<Field, std::wstring>)
        derEncodeUtf8String(target, field);
    else if constexpr (std::is_same_v<Field, SecByteBlock>)
        CryptoPP::DEREncodeOctetString(target, field);
    else if constexpr (std::is_same_v<Field, bool>)
        derEncodeBool(target, field);
    else if constexpr (std::is_unsigned_v<Field>)
        CryptoPP::DEREncodeUnsigned<std::uint64_t>(target, field);
    else
        field(target);
}

template <class Target, class Seconds>
void encodeField(Target& target, const TimeField<Seconds>& field)
{
    derEncodeTime(target, false, field.seconds);
}

template <class Target, class Enum>
void encodeField(Target& target, const EnumeratedField<Enum>& field)
{
    derEncodeEnumerated(target, static_cast<byte>(field.value));
}

template <class Source, class Field>
void decodeField(Source& source, Field& field)
{
    if constexpr (std::is_base_of_v<ASN1Object, Field>)
        field.BERDecode(source);
    else if constexpr (std::is_same_v<Field, std::wstring>)
        berDecodeString(source, field);
    else if constexpr (std::is_same_v<Field, SecByteBlock>)
        CryptoPP::BERDecodeOctetString(source, field);
    else if constexpr (std::is_same_v<Field, bool>)
        field = berDecodeUnsigned<byte>(source, CryptoPP::BOOLEAN) != 0;
    else if constexpr (std::is_unsigned_v<Field>)
        field = berDecodeUnsigned<Field>(source);
    else
        field(source);
}

template <class Source, class Seconds>
void decodeField(Source& source, TimeField<Seconds>& field)
{
    field.seconds = nearestWritableTime(berDecodeTime(source, false));
}

template <class Source, class Enum>
void decodeField(Source& source, EnumeratedField<Enum>& field)
{
    field.value = static_cast<Enum>(berDecodeUnsigned<byte>(source, CryptoPP::ENUMERATED));
}

/// Fields one after the other, with nothing around them.
template <class Target, class... Fields>
void encode(Target& target, const Fields&... fields)
{
    (encodeField(target, fields), ...);
}

template <class Source, class... Fields>
void decode(Source& source, Fields&&... fields)
{
    (decodeField(source, fields), ...);
}

/// The next field as a value: `decodeAs<Uri>(list)`.
template <class Field>
Field decodeAs(BufferedTransformation& source)
{
    Field field{};
    decodeField(source, field);
    return field;
}

/// Fields inside one element, whose `identifier` is a `Tag` or a single octet.
template <class Identifier, class... Fields>
void encodeRecord(BufferedTransformation& target, Identifier identifier, const Fields&... fields)
{
    DERGeneralEncoder record(target, identifier);
    encode(record, fields...);
    record.MessageEnd();
}

template <class Identifier, class... Fields>
void decodeRecord(BufferedTransformation& source, Identifier identifier, Fields&&... fields)
{
    BERGeneralDecoder record(source, identifier);
    decode(record, fields...);
    record.MessageEnd();
}

template <class... Fields>
void encodeSequence(BufferedTransformation& target, const Fields&... fields)
{
    encodeRecord(target, sequenceIdentifier, fields...);
}

template <class... Fields>
void decodeSequence(BufferedTransformation& source, Fields&&... fields)
{
    decodeRecord(source, sequenceIdentifier, fields...);
}

/// A field for reading lists: calls `readItem` with the decoder until its content has been read.
template <class ReadItem>
auto untilEnd(ReadItem readItem)
{
    return [readItem](BERGeneralDecoder& list) {
        while (!list.EndReached())
            readItem(list);
    };
}

/// A last field for reading: passes over whatever a later version may have appended to the record.
inline void ignoredRest(BERGeneralDecoder& record)
{
    record.SkipRest();
}

template <class... Fields>
SecByteBlock toDer(const Fields&... fields)
{
    CryptoPP::ByteQueue der;
    encode(der, fields...);
    return takeAll(der);
}

/// Reads the fields from the start of the bytes; whatever follows them is ignored.
template <class... Fields>
void fromDer(const SecByteBlock& der, Fields&&... fields)
{
    CryptoPP::StringStore source(der.data(), der.size());
    decode(source, fields...);
}

} // namespace Halmora::Util::ASN1

namespace Halmora {
namespace ASN1 = Util::ASN1;
using Util::ASN1::Tag;
} // namespace Halmora
