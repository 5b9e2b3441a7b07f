/*
 * Reads and writes RSA agreement infos as a sequence of an enumerated type and the ciphertext. The
 * two classes share encodeInfo and decodeInfo, so their octets don't show which kind was stored;
 * the reader has to know which one to expect.
 */
#include "ICA/Keys/AgreeInfoRSA.h"

#include "ICA/Keys/RSAKeyPair.h"
#include "Util/ASN1/Record.h"

namespace Halmora::ICA {
namespace {

void encodeInfo(BufferedTransformation& target, const SecByteBlock& ciphertext)
{
    ASN1::encodeSequence(target, ASN1::EnumeratedField{rsaAgreeInfoType}, ciphertext);
}

// Checks the type before handing the rest of the open sequence to decodeBody. That method
// therefore reads the ciphertext alone and also suits a caller that has already consumed the type.
template <class Info>
void decodeInfo(BufferedTransformation& source, Info& info)
{
    ASN1::BERSequenceDecoder record(source);
    if (ASN1::berDecodeUnsigned<byte>(record, CryptoPP::ENUMERATED) != rsaAgreeInfoType)
        throw ASN1::BERDecodeErr("The received agreement info is not for RSA.");
    info.decodeBody(record);
    record.MessageEnd();
}

} // namespace

std::unique_ptr<IPubAgreeInfo> RSAPubAgreeInfo::clone() const
{
    return std::make_unique<RSAPubAgreeInfo>(*this);
}

void RSAPubAgreeInfo::DEREncode(BufferedTransformation& target) const
{
    encodeInfo(target, ciphertext);
}

void RSAPubAgreeInfo::BERDecode(BufferedTransformation& source)
{
    decodeInfo(source, *this);
}

void RSAPubAgreeInfo::decodeBody(BufferedTransformation& source)
{
    ASN1::decode(source, ciphertext);
}

void RSAPubGroupAgreeInfo::DEREncode(BufferedTransformation& target) const
{
    encodeInfo(target, ciphertext);
}

void RSAPubGroupAgreeInfo::BERDecode(BufferedTransformation& source)
{
    decodeInfo(source, *this);
}

void RSAPubGroupAgreeInfo::decodeBody(BufferedTransformation& source)
{
    ASN1::decode(source, ciphertext);
}

} // namespace Halmora::ICA
