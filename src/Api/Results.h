#pragma once

#include "Facade/Listings.h"
#include "Util/AuthData.h"
#include "Util/NotificationTypes.h"

#include <vector>

// What the facade answers with. halmora.h says what each value means to the host program.

namespace Halmora::API {

/// The first four are states of the core; the others are only results.
enum class CoreState : std::int32_t {
    Initialising = 0,
    Initialised = 1,
    Disposing = 2,
    Off = 3,
    InitFailed = 4,
    Disposed = 5,
    AlreadyInitialised = 6,
    NotInitialised = 7
};

enum class UserStatus : std::int32_t {
    Ok = 0,
    NetworkError = 1,
    BadMasterKey = 2,
    BadPassword = 3,
    NoCloudCredential = 4,
    NotExisting = 5,
    NotVerified = 6,
    Verified = 7,
    Error = 8,
    ProfileUnreadable = 9
};

struct Group {
    int localId = 0;
    std::wstring name;
    Uri uri;
    std::wstring cloudType;
    std::wstring mountPath;
    std::vector<Facade::GroupMember> members;
    Facade::GroupApiStatus status = Facade::GroupApiStatus::Unknown;
    CaskelLocalState localState = CaskelLocalState::NotMounted;
};

struct CloudAuthMethod {
    CredentialType type;
    std::wstring text;
};

struct Cloud {
    static constexpr int unknownUsage = -1;

    std::wstring cloudType;
    std::wstring userName;
    std::int64_t usedBytes = unknownUsage;
    std::int64_t maxBytes = unknownUsage;
    float usedPercent = unknownUsage;
    std::vector<CloudAuthMethod> authMethods;
};

} // namespace Halmora::API
