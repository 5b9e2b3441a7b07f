#pragma once

#include <cstdint>

namespace Halmora {
inline namespace HException {

/// The one numbering of every failure in the core, whether it is thrown or returned.
enum HalmoraErrorCode : std::int32_t {
#define HALMORA_ERROR_CODE(number, name, message) name = (number),
#include "Util/HalmoraErrorCodes.def"
#undef HALMORA_ERROR_CODE

    // These have no entry in the table, so logs show their numbers only.
    HEC_CredentialsUploadNetworkError = 173,
    HEC_CredentialsUploadProfileError = 174,
    HEC_CredentialsUploadError = 176,
    HEC_CredentialsRefused = 181,
    HEC_LocalLogFileUriNullError = 258,
    HEC_IntegrityPacketPutAfterEnd = 276,
    HEC_IntegrityPacketHeaderWrittenTwice = 277,
    HEC_IntegrityPacketEndOutOfOrder = 278,
    HEC_IntegrityPacketUnknownHashAlgorithm = 279
};

/// The result of an operation of the in-memory cloud.
enum class CloudErrorType {
    NoError = 0,
    EtagConflict,
    NetworkError,
    AuthenticationError,
    InterruptedByUser,
    NoPermission,
    UriNeverExisted,
    UriAlreadyExists,
    UriDeleted,
    Overloaded,
    UserStorageLimitReached,
    SharedContainerStorageLimitReached,
    OutOfDate,
    EtagMatch,
    UnknownError,
    BadUri
};

/// Throws `HEC_InvalidCloudErrorTypeKelErrConversion` for a value that is no enumerator.
HalmoraErrorCode cloudErrorToCode(CloudErrorType type);

} // namespace HException
} // namespace Halmora
