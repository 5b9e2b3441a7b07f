#pragma once

#include "Util/Bytes.h"

#include <string>

// Where the service is, and whose word is taken for that. Start-up changes these settings, before the first
// call; every call reads them.

namespace Halmora::LowLevel {

/// "host" or "host:port".
extern std::string defaultRegistrationHost;
extern std::string defaultStorageHost;

/// `path` holds the query too, and is escaped already.
std::string makeRegistrationUrl(const std::string& path);
std::string makeStorageUrl(const std::string& path);

/// The only authorities that are trusted for TLS. The system's never are.
struct ServerCertificateAuthorities {
    void append(const SecByteBlock& certificates, const SecByteBlock& crls = SecByteBlock());

    SecByteBlock pemCertificates;
    SecByteBlock pemCrls;
};

/// Starts with the built-in authorities.
ServerCertificateAuthorities& serverCertificateAuthorities();

} // namespace Halmora::LowLevel
