/*
 * Offers registration, roaming profiles and messages on top of a `LocalDb`. Services that are to
 * see the same users must be given the same database, and each holds a share of it, so it lives at
 * least as long as they do. A client registers, gets a certificate by password, and passes that to
 * `createMessageService`, which fixes whose box the message service works on.
 */
#pragma once

#include "LowLevel/IRegistrationService.h"
#include "LowLevel/IRoamingProfileProvider.h"
#include "LowLevel/Simulation/LocalDb.h"

#include <optional>

// The account services of the offline simulation. They know a user by his certificate alone, without asking
// for his private key, and throw as `Certificate::fromPem` does for one that their database didn't issue.

namespace Halmora::LowLevel {

/// The message box of `owner`, who is the only sender it accepts. All kinds of message are stored alike.
class LocalMessageService final : public IMessageService {
public:
    // The parameters have the members' names. Inside the parentheses the parameter is meant, and a
    // body added here would see the moved-from parameters under those names, not the members.
    LocalMessageService(std::wstring owner, std::shared_ptr<LocalDb> database)
        : database(std::move(database)), owner(std::move(owner))
    {}

    HalmoraErrorCode sendMessage(const std::wstring& sender, const std::wstring& recipient,
                                 const SecByteBlock& data) override;
    HalmoraErrorCode sendInvite(const std::wstring& sender, const std::wstring& recipient,
                                const SecByteBlock& data) override;
    HalmoraErrorCode sendRequest(const std::wstring& sender, const std::wstring& recipient,
                                 const SecByteBlock& data) override;
    HalmoraErrorCode sendOk(const std::wstring& sender, const std::wstring& recipient,
                            const SecByteBlock& data) override;
    // `messageId` is an id from the owner's own box, not the recipient's; that message is marked
    // read along with the sending.
    HalmoraErrorCode replyToInvite(std::uint64_t messageId, const std::wstring& sender,
                                   const std::wstring& recipient, const SecByteBlock& data) override;
    HalmoraErrorCode replyToRequest(std::uint64_t messageId, const std::wstring& sender,
                                    const std::wstring& recipient, const SecByteBlock& data) override;
    HalmoraErrorCode setRead(std::uint64_t messageId) override;
    HalmoraErrorCode getMessages(std::deque<ServiceMessage>& messages) override;
    HalmoraErrorCode getAllMessages(std::deque<ServiceMessage>& messages) override;

private:
    // Common path of the six sending calls above; without `answeredId` nothing is marked read.
    HalmoraErrorCode send(const std::wstring& sender, const std::wstring& recipient, const SecByteBlock& data,
                          std::optional<std::uint64_t> answeredId = {});

    const std::shared_ptr<LocalDb> database;
    const std::wstring owner;
};

// The usual way through is `registerUser`, then `validateEmail` unless there was an invitation,
// then `requestCertificate`, whose result goes to `createMessageService`. The message service
// pointer is the only state of its own, and no lock guards it, so create the service before other
// threads ask for it.
class LocalRegistrationService final : public IRegistrationService {
public:
    explicit LocalRegistrationService(std::shared_ptr<LocalDb> database) : database(std::move(database)) {}

    HalmoraErrorCode registerUser(const SecByteBlock& publicKeyPem, const SecByteBlock& privateKeyPem,
                                  const std::wstring& email, const std::wstring& firstName,
                                  const std::wstring& lastName, const std::wstring& password,
                                  const SecByteBlock& encryptedProfile,
                                  const std::wstring& registrationId) override;
    HalmoraErrorCode requestCertificate(const std::wstring& email, const std::wstring& password,
                                        SecByteBlock& certificatePem) override;
    HalmoraErrorCode resendVerifyEmail(const std::wstring& email) override;
    HalmoraErrorCode validateEmail(const std::wstring& validationCode) override;
    /// Only tells whether the account exists: the simulation deletes none.
    HalmoraErrorCode deleteUser(const std::wstring& email) override;
    void createMessageService(const SecByteBlock& certificatePem, const SecByteBlock& privateKeyPem) override;
    std::shared_ptr<IMessageService> getMessageService() override;

private:
    const std::shared_ptr<LocalDb> database;
    // Null until `createMessageService` has succeeded.
    std::shared_ptr<LocalMessageService> messageService;
};

// A profile carries an ETag that changes with each upload. A client sends back the one it last
// got: a download then skips an unchanged profile, and an upload is refused if another one came
// first.
class LocalRoamingProfileProvider final : public IRoamingProfileProvider {
public:
    explicit LocalRoamingProfileProvider(std::shared_ptr<LocalDb> database) : database(std::move(database)) {}

    // Here `etag` is only written; the two calls below also read it.
    HalmoraErrorCode getRoamingProfile(const std::wstring& email, const std::wstring& password,
                                       std::wstring& etag, SecByteBlock& profile) override;
    HalmoraErrorCode downloadRoamingProfile(const SecByteBlock& certificatePem,
                                            const SecByteBlock& privateKeyPem, std::wstring& etag,
                                            SecByteBlock& profile) override;
    HalmoraErrorCode uploadRoamingProfile(const SecByteBlock& certificatePem,
                                          const SecByteBlock& privateKeyPem, std::wstring& etag,
                                          const SecByteBlock& profile) override;

private:
    const std::shared_ptr<LocalDb> database;
};

} // namespace Halmora::LowLevel
