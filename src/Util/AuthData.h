#pragma once

#include "Util/Bytes.h"
#include "Util/Clonable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Halmora::Util {

/// The kind of a cloud credential. Other values may be stored; each store decides which it accepts.
enum class CredentialType : std::int32_t {
    /// A user name and a secret, separated by "|".
    UserAndSecret = 0,
    /// A PEM certificate, followed by its PEM RSA private key.
    CertificateAndKey = 2
};

/// What a user signs in to one cloud with. A plain value.
class AuthData : public ASN1Object, public Clonable<std::unique_ptr<AuthData>> {
public:
    AuthData() = default;
    AuthData(std::wstring user, CredentialType credentialType, std::wstring credential);

    static std::unique_ptr<AuthData> createFromBER(BufferedTransformation& source);
    std::unique_ptr<AuthData> clone() const override;

    void DEREncode(BufferedTransformation& target) const override;
    /// Skips whatever a later version may have appended.
    void BERDecode(BufferedTransformation& source) override;

    /// The account's name at the cloud.
    std::wstring user;
    std::wstring credential;
    CredentialType credentialType = CredentialType::UserAndSecret;
};

} // namespace Halmora::Util

namespace Halmora {
using Util::AuthData;
using Util::CredentialType;
} // namespace Halmora
