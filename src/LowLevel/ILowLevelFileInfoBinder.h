#pragma once

#include "Util/HalmoraErrorCodes.h"
#include "Util/NotCopyable.h"
#include "Util/Uri.h"

#include <string>

namespace Halmora {

// What stands in the place of an ETag when there is none.

/// The object has no version in the cloud yet.
inline constexpr wchar_t invalidMarker[] = L"INVALID";
/// The object's version isn't known. Equals no ETag, so the object is fetched and compared.
inline constexpr wchar_t unknownMarker[] = L"NOTKNOWN";
/// The object is known to be deleted.
inline constexpr wchar_t deletedMarker[] = L"DELETED";

namespace LowLevel {

/// Tells a store which object an operation is for, and takes the outcome. The store calls it on the thread
/// that runs the operation, until the sink or source is destroyed.
class ILowLevelFileInfoBinder : Util::NotCopyable {
public:
    virtual ~ILowLevelFileInfoBinder() = default;

    virtual Uri getUri() const = 0;
    /// The ETag of the version that the caller holds, `invalidMarker` or `deletedMarker`.
    virtual std::wstring getLastKnownEtag() const = 0;

    /// The new ETag after an upload, the current one during a download. A download can still fail afterwards.
    virtual void setEtag(const std::wstring& etag) = 0;
    /// The operation failed, or ended without data (`HEC_CloudEtagMatch`). After a deletion, `HEC_NoError`
    /// and no call at all both mean success.
    virtual void setCloudError(HalmoraErrorCode code) = 0;
};

} // namespace LowLevel
} // namespace Halmora
