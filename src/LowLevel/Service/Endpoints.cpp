/*
 * Builds the service's URLs from two changeable host names and holds one set of authorities for
 * the process, filled on first access. Each `append` merges PEM text, then parses the whole again
 * for `credentials`.
 */
#include "LowLevel/Service/Endpoints.h"

#include "LowLevel/Http/CurlCredentials.h"
#include "Util/Lifetime.h"

#include <mutex>

namespace Halmora::LowLevel {

/// Embedded by the build.
extern const std::string_view builtInServerAuthoritiesPem;

HALMORA_DESTROYED_LAST std::string defaultRegistrationHost = "registration.kelvara.invalid";
HALMORA_DESTROYED_LAST std::string defaultStorageHost = "storage.kelvara.invalid";

namespace {
HALMORA_DESTROYED_LAST ServerCertificateAuthorities authorities;
std::once_flag filled;

void appendOnce(SecByteBlock& pem, const SecByteBlock& more)
{
    // An empty text is found at position 0 and adds nothing, not even the line break.
    if (asText(pem).find(asText(more)) != std::string_view::npos)
        return;
    // A text whose last line is open would otherwise swallow the first line of the next.
    pem += more;
    pem += toBytes("\n");
}
} // namespace

std::string makeRegistrationUrl(const std::string& path)
{
    return "https://" + defaultRegistrationHost + "/" + path;
}

std::string makeStorageUrl(const std::string& path)
{
    return "https://" + defaultStorageHost + "/" + path;
}

void ServerCertificateAuthorities::append(const SecByteBlock& certificates, const SecByteBlock& crls)
{
    appendOnce(pemCertificates, certificates);
    appendOnce(pemCrls, crls);
    // A new object replaces the old one, so whoever still holds the earlier pointer keeps an
    // unchanged set.
    parsed = std::make_shared<Impl::CurlServerCertAuthorityData>(pemCertificates, pemCrls);
}

ServerCertificateAuthorities& serverCertificateAuthorities()
{
    // Threads that arrive together wait here until the set is filled.
    std::call_once(filled, [] { authorities.append(toBytes(builtInServerAuthoritiesPem)); });
    return authorities;
}

} // namespace Halmora::LowLevel
