#include "Facade/Friend.h"

#include "Util/ASN1/Record.h"

namespace Halmora::Facade {

Friend::Friend(std::wstring email, ICA::Certificate certificate, const SecByteBlock& firstBytes,
               const SecByteBlock& secondBytes)
    : email(std::move(email)),
      certificate(std::move(certificate)),
      firstBytes(firstBytes),
      secondBytes(secondBytes)
{}

void Friend::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeSequence(target, email, certificate, firstBytes, secondBytes);
}

void Friend::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeSequence(source, email, certificate, firstBytes, secondBytes, ASN1::ignoredRest);
}

} // namespace Halmora::Facade
