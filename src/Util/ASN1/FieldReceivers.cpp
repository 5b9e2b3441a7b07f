#include "Util/ASN1/FieldReceivers.h"

namespace Halmora::Util::ASN1 {

void BufferedReceiver::onLength(const LengthReceiver& length)
{
    if (!length.isDefinite())
        throw BERDecodeErr("This field has to have a definite length!");
    if (length.getLength() > maxLength)
        throw BERDecodeErr("This field is too long!");
}

DataOutputterOctetStringReceiver::DataOutputterOctetStringReceiver(IAttachmentProvider& owner)
    : GeneralReceiver(universalPrimitive, CryptoPP::OCTET_STRING, false)
{
    addChild<DataOutputterReceiver>(owner);
}

std::size_t ArrayOfReceiver::nextChildIndex()
{
    currentChild().reset();
    return childIndex;
}

UnlimitedLengthOctetStringReceiver2::UnlimitedLengthOctetStringReceiver2(IAttachmentProvider& owner)
    : ArrayOfReceiver(universalConstructed, CryptoPP::OCTET_STRING)
{
    addChild<DataOutputterOctetStringReceiver>(owner);
}

} // namespace Halmora::Util::ASN1
