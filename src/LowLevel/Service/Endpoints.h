#pragma once

#include "Util/Bytes.h"

#include <memory>
#include <string>

// Where the service is, and whose word is taken for that. Start-up changes these settings, before the first
// call; every call reads them.

namespace Halmora::LowLevel {

namespace Impl {
class CurlServerCertAuthority;
}

/// "host" or "host:port".
extern std::string defaultRegistrationHost;
extern std::string defaultStorageHost;

/// `path` holds the query too, and is escaped already.
std::string makeRegistrationUrl(const std::string& path);
std::string makeStorageUrl(const std::string& path);

/// The only authorities that are trusted for TLS. The system's never are.
class ServerCertificateAuthorities {
public:
    /// Both are PEM. What can't be read is skipped, and so is a text that was appended before.
    void append(const SecByteBlock& certificates, const SecByteBlock& crls = SecByteBlock());

    /// All of them, ready for a connection; null before the first `append`.
    std::shared_ptr<const Impl::CurlServerCertAuthority> credentials() const { return parsed; }

private:
    SecByteBlock pemCertificates;
    SecByteBlock pemCrls;
    std::shared_ptr<const Impl::CurlServerCertAuthority> parsed;
};

/// Starts with the built-in authorities.
ServerCertificateAuthorities& serverCertificateAuthorities();

} // namespace Halmora::LowLevel
