#pragma once

#include "ICA/Certificate.h"

#include <cstdint>
#include <tuple>

namespace Halmora::ICA {

/// The name of a user's agreement credentials in his profile. Each key type is numbered from 1.
class AgreementCredentialsId : public ASN1Object {
public:
    AgreementCredentialsId() = default;
    AgreementCredentialsId(KeyType keyType, std::uint32_t id) : keyType(keyType), id(id) {}

    bool operator==(const AgreementCredentialsId& other) const
    {
        return keyType == other.keyType && id == other.id;
    }

    std::strong_ordering operator<=>(const AgreementCredentialsId& other) const
    {
        return std::tie(keyType, id) <=> std::tie(other.keyType, other.id);
    }

    void DEREncode(BufferedTransformation& target) const override;
    /// Skips whatever follows the id in the record.
    void BERDecode(BufferedTransformation& source) override;

    KeyType keyType = KeyType::RSA1024;
    std::uint32_t id = 0;
};

/// A private agreement key, the certificate that makes its public half known, and its name. A plain value.
class AgreementCredentials : public ASN1Object {
public:
    /// Without a key, to be read.
    AgreementCredentials() = default;
    AgreementCredentials(Certificate certificate, std::unique_ptr<IPrivAgreeKey> privateKey,
                         const AgreementCredentialsId& id = {});

    AgreementCredentials(const AgreementCredentials& other);
    AgreementCredentials(AgreementCredentials&& other) = default;
    AgreementCredentials& operator=(const AgreementCredentials& other);
    AgreementCredentials& operator=(AgreementCredentials&& other) = default;

    /// Throws `DEREncodeErr` without a key.
    void DEREncode(BufferedTransformation& target) const override;
    /// A record without an id leaves `id` as it is.
    void BERDecode(BufferedTransformation& source) override;

    Certificate certificate;
    std::unique_ptr<IPrivAgreeKey> privateKey;
    AgreementCredentialsId id;
};

} // namespace Halmora::ICA
