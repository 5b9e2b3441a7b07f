#pragma once

#include "ICA/CloudAccounts.h"
#include "Util/ASN1/ASNObjects.h"
#include "Util/AuthData.h"
#include "Util/MergeableMap.h"

namespace Halmora::Facade {

/// What the user signs in to each cloud with, by the text of the cloud's root Uri.
class AdminDomainKeyRing : public Util::MergeableMap<ASN1::Asn1String, Util::OwnedValue<AuthData>> {
public:
    /// A copy, or null.
    std::unique_ptr<AuthData> getAuthData(const Uri& cloud) const;
    /// Throws `HEC_MergeableMapImmutableObjectCannotBeReset` once the cloud's credential has been uploaded.
    void addAuthData(const Uri& cloud, std::unique_ptr<AuthData> authData);
    /// Whether `addAuthData` would take a credential for the cloud.
    bool mayAddAuthData(const Uri& cloud) const;
    /// Each cloud with the user's name there, also those whose removal hasn't been uploaded yet.
    ICA::CloudAccounts listDomains() const;
};

} // namespace Halmora::Facade
