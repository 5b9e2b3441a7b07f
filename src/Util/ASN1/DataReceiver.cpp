/*
 * Reads the parts of an element from input that may be cut anywhere. The receivers for tag, length
 * and end mark keep their progress in members, stop after their last octet and return how many
 * they consumed, which leaves the rest to the caller. Those for content take whatever they are
 * offered and collect it or hand it to the owner's attachment.
 */
#include "Util/ASN1/DataReceiver.h"

#include "Util/ASN1/Element.h"

#include <climits>

namespace Halmora::Util::ASN1 {

bool TagReceiver::isConstructed() const
{
    // Answered from the expected class, so it holds before any octet has been read.
    return expectedClass & CryptoPP::CONSTRUCTED;
}

std::size_t TagReceiver::receive(ByteView input)
{
    std::size_t consumed = 0;
    while (consumed < input.size() && !isComplete())
        receiveOctet(input[consumed++]);
    return consumed;
}

void TagReceiver::receiveOctet(byte octet)
{
    using namespace IdentifierForm;

    const std::size_t group = octetCount++;
    if (group == 0) {
        classOctet = octet & classMask;
        // With all these bits set, the number follows in octets of its own; otherwise the bits are
        // the number.
        if ((octet & longForm) == longForm)
            return;
        number = octet & longForm;
    } else {
        if (group > maxGroups)
            throw BERDecodeErr("Machine precision does not allow to decode this tag number.");
        // The highest group comes first: after the long form's first octet, 0x81 0x02 gives 1 *
        // 128 + 2 = 130.
        number = number << groupBits | (octet & groupMask);
        if (octet & moreGroups)
            return;
    }

    // Reached only once the identifier is whole, so a mismatch is reported at its last octet.
    if (classOctet != expectedClass || number != expectedNumber)
        throw BERDecodeErr("The decoded tag does not match with the expected tag!");
    setComplete();
}

void TagReceiver::reset()
{
    IDataReceiver::reset();
    // `classOctet` needs no reset, as the first octet of the next identifier overwrites it.
    number = 0;
    octetCount = 0;
}

std::size_t LengthReceiver::receive(ByteView input)
{
    std::size_t consumed = 0;
    while (consumed < input.size() && !isComplete())
        receiveOctet(input[consumed++]);
    return consumed;
}

void LengthReceiver::receiveOctet(byte octet)
{
    if (octetsToCome > 0) {
        // Tested before the shift, which would push the top octet out of 32 bits. It looks at the
        // value and not at the count of octets, so leading zeros do no harm.
        if (length > UINT32_MAX >> CHAR_BIT)
            throw BERDecodeErr("Length is about to overflow");
        length = length << CHAR_BIT | octet;
        --octetsToCome;
    } else if (octet < indefiniteLengthOctet) {
        length = octet;
    } else {
        // 0x82 announces two octets; 0x01 0x00 then give 1 and 256. 0x80 announces none, which
        // marks an indefinite length and completes the receiver at once.
        octetsToCome = octet - indefiniteLengthOctet;
        definite = octetsToCome > 0;
    }

    if (octetsToCome == 0)
        setComplete();
}

void LengthReceiver::reset()
{
    IDataReceiver::reset();
    definite = true;
    length = 0;
    octetsToCome = 0;
}

std::size_t IndefiniteLengthEndReceiver::receive(ByteView input)
{
    std::size_t consumed = 0;
    while (consumed < input.size() && !isComplete()) {
        if (input[consumed++] != 0)
            throw BERDecodeErr("Indefinite length end is containing other values than zeros!");
        // The count outlasts the call, so the two zeros may come in separate pieces.
        if (++octetCount == sizeof endOfContentsOctets)
            setComplete();
    }
    return consumed;
}

void IndefiniteLengthEndReceiver::reset()
{
    IDataReceiver::reset();
    octetCount = 0;
}

std::size_t DataSinkReceiver::receive(ByteView input)
{
    collected.Put(input.data(), input.size());
    return input.size();
}

std::size_t DataOutputterReceiver::receive(ByteView input)
{
    owner.getAttachment().Put(input.data(), input.size());
    return input.size();
}

} // namespace Halmora::Util::ASN1
