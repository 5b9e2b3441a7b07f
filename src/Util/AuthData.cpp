/*
 * Turns a sign-in record to and from one tagged record. Encoding and decoding list the fields in
 * the same order, user, credential, kind, and have to change together.
 */
#include "Util/AuthData.h"

#include "Util/ASN1/Record.h"

namespace Halmora::Util {

AuthData::AuthData(std::wstring user, CredentialType credentialType, std::wstring credential)
    : user(std::move(user)), credential(std::move(credential)), credentialType(credentialType)
{}

std::unique_ptr<AuthData> AuthData::createFromBER(BufferedTransformation& source)
{
    // Decoding fills a fresh object, so when it throws, the caller gets no half-read record.
    auto authData = std::make_unique<AuthData>();
    authData->BERDecode(source);
    return authData;
}

std::unique_ptr<AuthData> AuthData::clone() const
{
    return std::make_unique<AuthData>(*this);
}

void AuthData::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::AuthData, user, credential, ASN1::EnumeratedField{credentialType});
}

void AuthData::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeRecord(source, Tag::AuthData, user, credential, ASN1::EnumeratedField{credentialType},
                       [](BufferedTransformation& rest) { rest.SkipAll(); });
}

} // namespace Halmora::Util
