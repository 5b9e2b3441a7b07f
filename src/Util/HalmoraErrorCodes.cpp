/*
 * Translates the in-memory cloud's results into the core's common error codes, by a fixed
 * one-to-one table. Success is translated too, so a caller has to compare the result with
 * `HEC_NoError` before treating it as a failure.
 */
#include "Util/HalmoraErrorCodes.h"

#include "Util/HalmoraError.h"

namespace Halmora {
inline namespace HException {

HalmoraErrorCode cloudErrorToCode(CloudErrorType type)
{
    using enum CloudErrorType;
    switch (type) {
    case NoError: return HEC_NoError;
    case EtagConflict: return HEC_CloudEtagConflict;
    case NetworkError: return HEC_LowLevelNetworkConnectionError;
    case AuthenticationError: return HEC_CloudAuthenticationError;
    case InterruptedByUser: return HEC_CloudInterruptedByUser;
    case NoPermission: return HEC_CloudNoPermission;
    case UriNeverExisted: return HEC_CloudUriNeverExisted;
    case UriAlreadyExists: return HEC_CloudUriAlreadyExists;
    case UriDeleted: return HEC_CloudUriDeleted;
    case Overloaded: return HEC_LowLevelOverloadedError;
    case UserStorageLimitReached: return HEC_CloudUserStorageLimitReached;
    case SharedContainerStorageLimitReached: return HEC_CloudSharedContainerStorageLimitReached;
    case OutOfDate: return HEC_CloudOutOfDate;
    case EtagMatch: return HEC_CloudEtagMatch;
    case UnknownError: return HEC_LowLevelUnknownError;
    case BadUri: return HEC_CloudBadUri;
    }
    // Reached only by a value outside the enumeration: the enumerators run from 0 to 15, so a cast
    // 16 matches no case and ends here.
    throw HALMORA_ERROR(HEC_InvalidCloudErrorTypeKelErrConversion);
}

} // namespace HException
} // namespace Halmora
