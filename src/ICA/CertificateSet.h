#pragma once

#include "ICA/Certificate.h"
#include "Util/NotCopyable.h"

#include <map>
#include <mutex>
#include <optional>

namespace Halmora::ICA {

/// A certificate's key in a set: the DER of its serial number.
SecByteBlock keyId(const Certificate& certificate);

/// Certificates by their serial number, of which the one added last is the default. Nothing is ever removed.
/// Any thread may call any member.
class CertificateSet : Util::NotCopyable {
public:
    /// Replaces a certificate of the same serial number.
    void add(const Certificate& certificate);
    bool contains(const Certificate& certificate) const;

protected:
    std::optional<Certificate> find(const SecByteBlock& key) const;
    std::optional<Certificate> findDefault() const;

private:
    mutable std::mutex mutex;
    std::map<SecByteBlock, Certificate, BytesLess> certificates;
    SecByteBlock defaultKey;
};

/// The roots at which a chain of certificates may end.
class TrustedCAs : public CertificateSet {
public:
    /// The process's set, which starts with the built-in root. When that can't be read the error passes to
    /// the caller, and the next call tries again.
    static TrustedCAs& instance();

    /// The default. Throws `HEC_TrustedCAsKelvaraRootCANotSet` when the set is empty.
    Certificate getRoot() const;
    /// The built-in root, whichever has become the default since.
    Certificate getBuiltInRoot() const;

private:
    void loadBuiltIn();

    SecByteBlock builtInKey;
};

/// The CAs that the roots have issued. The default is the one that issues the users' certificates.
class CertStore : public CertificateSet {
public:
    /// The process's set, which starts with the built-in registration CA. Fails like `TrustedCAs::instance`.
    static CertStore& instance();

    /// Throws `HEC_CertStoreKelvaraRegCANotSet` when the set is empty.
    Certificate getDefault() const;
    /// Adds a CA that the default root has issued. Throws as `Certificate::fromPem` does, and adds nothing,
    /// for any other text.
    void addPem(const SecByteBlock& pem);

private:
    void loadBuiltIn();
};

} // namespace Halmora::ICA
