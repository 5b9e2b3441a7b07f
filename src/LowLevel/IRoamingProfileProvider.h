#pragma once

#include "Util/Bytes.h"
#include "Util/HalmoraErrorCodes.h"
#include "Util/NotCopyable.h"

#include <string>

namespace Halmora::LowLevel {

/// Keeps the user's encrypted roaming profile under ETag control, without looking into it. A failed call
/// leaves `etag` as it was. Several threads may call it at once.
class IRoamingProfileProvider : Util::NotCopyable {
public:
    virtual ~IRoamingProfileProvider() = default;

    /// The first download on a machine, which has no certificate yet.
    virtual HalmoraErrorCode getRoamingProfile(const std::wstring& email, const std::wstring& password,
                                               std::wstring& etag, SecByteBlock& profile) = 0;

    /// `HEC_CloudEtagMatch` when `etag` still names the stored version.
    virtual HalmoraErrorCode downloadRoamingProfile(const SecByteBlock& certificatePem,
                                                    const SecByteBlock& privateKeyPem, std::wstring& etag,
                                                    SecByteBlock& profile) = 0;

    /// Replaces the version that `etag` names and puts the new ETag there; `HEC_CloudEtagConflict` when
    /// another version is stored.
    virtual HalmoraErrorCode uploadRoamingProfile(const SecByteBlock& certificatePem,
                                                  const SecByteBlock& privateKeyPem, std::wstring& etag,
                                                  const SecByteBlock& profile) = 0;
};

} // namespace Halmora::LowLevel
