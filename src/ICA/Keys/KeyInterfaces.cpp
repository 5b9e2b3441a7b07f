/*
 * Turns typed records back into key and info objects behind their interfaces, and writes private
 * keys out. The three readers share one template, which checks the type number before it creates
 * an object and then hands the rest of the record to that object's own reader. The writers leave
 * it to the key's `DEREncode` to put the type in front.
 */
#include "ICA/Keys/KeyInterfaces.h"

#include "ICA/Keys/AgreeKeyRSA.h"
#include "ICA/Keys/SignKeyRSA.h"
#include "Util/ASN1/Record.h"
#include "Util/HalmoraError.h"

namespace Halmora::ICA {
namespace {

/// Reads SEQUENCE { type, body } into a new `Object`, provided that the type is the expected one.
template <HalmoraErrorCode UnknownType, class Object>
std::unique_ptr<Object> decodeTyped(BufferedTransformation& source, byte expectedType,
                                    void (Object::*readBody)(BufferedTransformation&))
{
    ASN1::BERSequenceDecoder record(source);
    // The type is read first because it decides whether the body can be understood at all. For
    // instance, `decodePubAgreeInfo` expects 1, so a record that starts with 0 ends here with
    // `HEC_PubKeyAgreeInfoUnknown`.
    if (ASN1::berDecodeUnsigned<byte>(record, CryptoPP::ENUMERATED) != expectedType)
        throw HALMORA_ERROR(UnknownType);
    auto object = std::make_unique<Object>();
    (*object.*readBody)(record);
    record.MessageEnd();
    return object;
}

} // namespace

std::unique_ptr<IPrivSignKey> decodePrivSignKey(BufferedTransformation& source)
{
    return decodeTyped<HEC_PrivKeySignPrivateKeyTypeUnknown>(source, rsaPrivateKeyType,
                                                             &PrivSignKeyRSA::decodeKeyMaterial);
}

std::unique_ptr<IPrivAgreeKey> decodePrivAgreeKey(BufferedTransformation& source)
{
    return decodeTyped<HEC_PrivKeyAgreePrivateKeyTypeUnknown>(source, rsaPrivateKeyType,
                                                              &PrivAgreeKeyRSA::decodeKeyMaterial);
}

std::unique_ptr<IPubAgreeInfo> decodePubAgreeInfo(BufferedTransformation& source)
{
    return decodeTyped<HEC_PubKeyAgreeInfoUnknown>(source, rsaAgreeInfoType, &RSAPubAgreeInfo::decodeBody);
}

void encodePrivSignKey(BufferedTransformation& target, const IPrivSignKey& key)
{
    key.DEREncode(target);
}

void encodePrivAgreeKey(BufferedTransformation& target, const IPrivAgreeKey& key)
{
    key.DEREncode(target);
}

} // namespace Halmora::ICA
