#include "Util/ASN1/Identifier.h"

#include <bit>

namespace Halmora::Util::ASN1 {

using namespace IdentifierForm;

std::size_t DERIdentifierEncode(BufferedTransformation& target, byte classOctet, std::uint64_t number)
{
    if (number < longForm) {
        target.Put(static_cast<byte>(classOctet | number));
        return 1;
    }

    target.Put(classOctet | longForm);
    const int groups = (static_cast<int>(std::bit_width(number)) + groupBits - 1) / groupBits;
    for (int group = groups - 1; group >= 0; --group)
        target.Put(
            static_cast<byte>((number >> group * groupBits & groupMask) | (group > 0 ? moreGroups : 0)));
    return 1 + groups;
}

std::size_t BERIdentifierPeek(const BufferedTransformation& source, byte& classOctet, std::uint64_t& number)
{
    byte octets[1 + maxGroups + 1];
    const std::size_t available = source.Peek(octets, sizeof octets);
    if (available == 0)
        return 0;

    classOctet = octets[0] & classMask;
    number = octets[0] & longForm;
    if (number != longForm)
        return 1;

    number = 0;
    for (std::size_t group = 1; group < available; ++group) {
        if (group > maxGroups)
            return 0;
        number = number << groupBits | (octets[group] & groupMask);
        if (!(octets[group] & moreGroups))
            return group + 1;
    }
    return available;
}

std::size_t BERIdentifierDecode(BufferedTransformation& source, byte& classOctet, std::uint64_t& number)
{
    const std::size_t length = BERIdentifierPeek(source, classOctet, number);
    byte identifier[1 + maxGroups];
    return length == 0 ? 0 : source.Get(identifier, length);
}

bool nextIs(const BufferedTransformation& source, byte classOctet, std::uint64_t number)
{
    byte foundClass = 0;
    std::uint64_t foundNumber = 0;
    return BERIdentifierPeek(source, foundClass, foundNumber) != 0 && foundClass == classOctet &&
           foundNumber == number;
}

bool nextIs(const BufferedTransformation& source, Tag tag)
{
    return nextIs(source, privateConstructed, numberOf(tag));
}

} // namespace Halmora::Util::ASN1
