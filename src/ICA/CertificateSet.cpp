/*
 * Keeps the process's trusted roots and the authorities issued by them, in two global sets that
 * are filled on first use. Loading the authorities first obtains the root set, because the
 * built-in authority is read with the built-in root as its issuer. Lookups hand out copies made
 * under the lock, so a later add can't change a certificate that a caller holds.
 */
#include "ICA/CertificateSet.h"

#include "Util/ASN1/Record.h"
#include "Util/HalmoraError.h"
#include "Util/Lifetime.h"

namespace Halmora::ICA {

// Embedded by the build.
extern const std::string_view builtInRootPem;
extern const std::string_view builtInRegistrationCaPem;

namespace {

HALMORA_DESTROYED_LAST TrustedCAs trustedRoots;
HALMORA_DESTROYED_LAST CertStore authorities;

} // namespace

SecByteBlock keyId(const Certificate& certificate)
{
    return ASN1::toDer(certificate.getSerialNumber());
}

// The entry and the default change under one lock, so no reader sees a default key that isn't in
// the map.
void CertificateSet::add(const Certificate& certificate)
{
    const SecByteBlock key = keyId(certificate);
    const std::lock_guard lock(mutex);
    certificates.insert_or_assign(key, certificate);
    defaultKey = key;
}

// The same serial number is not enough: the stored certificate must equal the given one as well.
// The lock is taken inside find, so it must not be held here, as the mutex is not recursive.
bool CertificateSet::contains(const Certificate& certificate) const
{
    const std::optional<Certificate> stored = find(keyId(certificate));
    return stored && stored->equals(certificate);
}

std::optional<Certificate> CertificateSet::find(const SecByteBlock& key) const
{
    const std::lock_guard lock(mutex);
    const auto found = certificates.find(key);
    return found == certificates.end() ? std::nullopt : std::optional(found->second);
}

std::optional<Certificate> CertificateSet::findDefault() const
{
    const std::lock_guard lock(mutex);
    // Entries are never removed, so a map that isn't empty contains defaultKey and at() finds it.
    return certificates.empty() ? std::nullopt : std::optional(certificates.at(defaultKey));
}

TrustedCAs& TrustedCAs::instance()
{
    [[maybe_unused]] static const bool loaded = (trustedRoots.loadBuiltIn(), true);
    return trustedRoots;
}

void TrustedCAs::loadBuiltIn()
{
    Certificate root;
    root.fromPem(toBytes(builtInRootPem), nullptr, /*skipTrustCheck=*/true);
    builtInKey = keyId(root);
    add(root);
}

Certificate TrustedCAs::getRoot() const
{
    if (auto root = findDefault())
        return std::move(*root);
    throw HALMORA_ERROR(HEC_TrustedCAsKelvaraRootCANotSet);
}

Certificate TrustedCAs::getBuiltInRoot() const
{
    if (auto root = find(builtInKey))
        return std::move(*root);
    throw HALMORA_ERROR(HEC_TrustedCAsKelvaraRootCANotSet);
}

CertStore& CertStore::instance()
{
    [[maybe_unused]] static const bool loaded = (authorities.loadBuiltIn(), true);
    return authorities;
}

// Takes the built-in root rather than the current default, since another root may have been added
// before the first use of this set. addPem, in contrast, uses the default root of the moment.
void CertStore::loadBuiltIn()
{
    const Certificate root = TrustedCAs::instance().getBuiltInRoot();
    Certificate authority;
    authority.fromPem(toBytes(builtInRegistrationCaPem), &root);
    add(authority);
}

Certificate CertStore::getDefault() const
{
    if (auto authority = findDefault())
        return std::move(*authority);
    throw HALMORA_ERROR(HEC_CertStoreKelvaraRegCANotSet);
}

void CertStore::addPem(const SecByteBlock& pem)
{
    const Certificate root = TrustedCAs::instance().getRoot();
    Certificate authority;
    authority.fromPem(pem, &root);
    add(authority);
}

} // namespace Halmora::ICA
