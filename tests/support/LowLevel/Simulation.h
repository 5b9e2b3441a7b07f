#pragma once

#include "LowLevel/Simulation/LocalServices.h"
#include "LowLevel/Simulation/MemoryCloud.h"
#include "support/ICA/TestUsers.h"

namespace Halmora::Testing {

/// A registered and validated user, whose certificate the simulation has issued.
struct SimulatedUser : TestUser {
    std::wstring password;
    SecByteBlock certificatePem;
    SecByteBlock privateKeyPem;
    /// Signed in.
    std::shared_ptr<LowLevel::ILowLevelFileSystem> store;
    /// Its message service is `messages`.
    std::shared_ptr<LowLevel::IRegistrationService> registration;
    std::shared_ptr<LowLevel::IMessageService> messages;
    std::shared_ptr<LowLevel::IRoamingProfileProvider> profiles;
};

/// A store that acts as this user, who needs no account for that.
std::shared_ptr<LowLevel::ILowLevelFileSystem> memoryStoreOf(const std::wstring& email,
                                                             std::shared_ptr<LowLevel::MemoryBlob> blob);

/// An offline simulation of its own, empty at first. Its CA becomes the default of `CertStore`.
class Simulation {
public:
    /// Registers the address, with an empty roaming profile, when it is first asked for. The names are like
    /// those of `testUser`.
    const SimulatedUser& user(const std::wstring& email);

    const std::shared_ptr<LowLevel::LocalDb> database = std::make_shared<LowLevel::LocalDb>();
    const std::shared_ptr<LowLevel::MemoryBlob> blob = std::make_shared<LowLevel::MemoryBlob>();

private:
    SimulatedUser newUser(const std::wstring& email) const;

    std::map<std::wstring, SimulatedUser> users;
};

} // namespace Halmora::Testing
