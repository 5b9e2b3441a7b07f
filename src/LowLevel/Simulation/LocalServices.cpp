/*
 * Turns the service interfaces into calls on a shared `LocalDb`, whose error codes mostly go back
 * unchanged. Calls that take a certificate first turn it into an e-mail address with `userOf`, and
 * that address is the key to the account. Sending of every kind meets in `send`, which checks the
 * sender and takes the lock that joins a reply to the marking of its message.
 * `createMessageService` has to come before `getMessageService`, which throws until then.
 */
#include "LowLevel/Simulation/LocalServices.h"

namespace Halmora::LowLevel {
namespace {

// The address in the certificate is the one `storeUser` put there, so it matches a key of the
// database's map. The issuer is kept in a local because the database returns it by value and
// `fromPem` takes its address.
std::wstring userOf(const SecByteBlock& certificatePem, const LocalDb& database)
{
    const ICA::Certificate issuer = database.registrationCaCertificate();
    ICA::Certificate certificate;
    certificate.fromPem(certificatePem, &issuer);
    return certificate.getEmail();
}

} // namespace

// `answeredId` is set just by the two replies and names a message in the owner's box. The sender
// is compared before anything else, so a refusal here marks nothing as read.
HalmoraErrorCode LocalMessageService::send(const std::wstring& sender, const std::wstring& recipient,
                                           const SecByteBlock& data, std::optional<std::uint64_t> answeredId)
{
    if (sender != owner)
        return HEC_LowLevelUserCertificateInvalid;

    // `markRead` and `sendMessage` don't lock for themselves. One lock over both keeps other
    // threads from looking at the boxes between the marking and the sending.
    const LocalDb::ExclusiveLock lock = database->lockExclusively();
    if (answeredId)
        database->markRead(lock, owner, *answeredId);
    return database->sendMessage(lock, sender, recipient, data);
}

HalmoraErrorCode LocalMessageService::sendMessage(const std::wstring& sender, const std::wstring& recipient,
                                                  const SecByteBlock& data)
{
    return send(sender, recipient, data);
}

HalmoraErrorCode LocalMessageService::sendInvite(const std::wstring& sender, const std::wstring& recipient,
                                                 const SecByteBlock& data)
{
    return send(sender, recipient, data);
}

HalmoraErrorCode LocalMessageService::sendRequest(const std::wstring& sender, const std::wstring& recipient,
                                                  const SecByteBlock& data)
{
    return send(sender, recipient, data);
}

HalmoraErrorCode LocalMessageService::sendOk(const std::wstring& sender, const std::wstring& recipient,
                                             const SecByteBlock& data)
{
    return send(sender, recipient, data);
}

// An id that isn't in the owner's box doesn't stop the reply, since `markRead` passes over it.
HalmoraErrorCode LocalMessageService::replyToInvite(std::uint64_t messageId, const std::wstring& sender,
                                                    const std::wstring& recipient, const SecByteBlock& data)
{
    return send(sender, recipient, data, messageId);
}

HalmoraErrorCode LocalMessageService::replyToRequest(std::uint64_t messageId, const std::wstring& sender,
                                                     const std::wstring& recipient, const SecByteBlock& data)
{
    return send(sender, recipient, data, messageId);
}

HalmoraErrorCode LocalMessageService::setRead(std::uint64_t messageId)
{
    return database->setRead(owner, messageId);
}

HalmoraErrorCode LocalMessageService::getMessages(std::deque<ServiceMessage>& messages)
{
    return database->getMessages(owner, messages);
}

HalmoraErrorCode LocalMessageService::getAllMessages(std::deque<ServiceMessage>& messages)
{
    return database->getAllMessages(owner, messages);
}

// The private key isn't used. Without a registration id the account starts as Registered and waits
// for `validateEmail`; with one, the id must match the invitation code and the account is
// Validated at once.
HalmoraErrorCode LocalRegistrationService::registerUser(
    const SecByteBlock& publicKeyPem, const SecByteBlock&, const std::wstring& email,
    const std::wstring& firstName, const std::wstring& lastName, const std::wstring& password,
    const SecByteBlock& encryptedProfile, const std::wstring& registrationId)
{
    if (registrationId.empty())
        return database->registerUser(publicKeyPem, email, firstName, lastName, password, encryptedProfile);
    return database->registerInvitedUser(publicKeyPem, email, firstName, lastName, password, encryptedProfile,
                                         registrationId);
}

HalmoraErrorCode LocalRegistrationService::requestCertificate(const std::wstring& email,
                                                              const std::wstring& password,
                                                              SecByteBlock& certificatePem)
{
    return database->getCertificate(email, password, certificatePem);
}

HalmoraErrorCode LocalRegistrationService::resendVerifyEmail(const std::wstring& email)
{
    // The service has one answer for every account that isn't waiting for its e-mail.
    const HalmoraErrorCode result = database->resendVerification(email);
    // An unknown address thus reads like a validated or an invited one, and HEC_NoError is left
    // for Registered accounts.
    return result == HEC_LowLevelUserNotExist ? HEC_LowLevelUserAlreadyValidated : result;
}

HalmoraErrorCode LocalRegistrationService::validateEmail(const std::wstring& validationCode)
{
    return database->validateEmail(validationCode);
}

HalmoraErrorCode LocalRegistrationService::deleteUser(const std::wstring& email)
{
    return database->checkUser(email);
}

// `userOf` runs before the assignment, so if it throws, the earlier service stays in place. A
// second call replaces the service, while holders of the earlier pointer keep one that works for
// the earlier owner.
void LocalRegistrationService::createMessageService(const SecByteBlock& certificatePem, const SecByteBlock&)
{
    messageService = std::make_shared<LocalMessageService>(userOf(certificatePem, *database), database);
}

std::shared_ptr<IMessageService> LocalRegistrationService::getMessageService()
{
    if (!messageService)
        throw std::runtime_error("not yet initialized");
    return messageService;
}

// Goes by address and password, so it works before the client has a certificate, which the other
// two calls need.
HalmoraErrorCode LocalRoamingProfileProvider::getRoamingProfile(const std::wstring& email,
                                                                const std::wstring& password,
                                                                std::wstring& etag, SecByteBlock& profile)
{
    return database->getRoamingProfile(email, password, etag, profile);
}

HalmoraErrorCode LocalRoamingProfileProvider::downloadRoamingProfile(const SecByteBlock& certificatePem,
                                                                     const SecByteBlock&, std::wstring& etag,
                                                                     SecByteBlock& profile)
{
    return database->downloadRoamingProfile(userOf(certificatePem, *database), etag, profile);
}

// A certificate that makes `userOf` throw ends the call before the database compares anything, so
// `etag` keeps its value.
HalmoraErrorCode LocalRoamingProfileProvider::uploadRoamingProfile(const SecByteBlock& certificatePem,
                                                                   const SecByteBlock&, std::wstring& etag,
                                                                   const SecByteBlock& profile)
{
    return database->uploadRoamingProfile(userOf(certificatePem, *database), etag, profile);
}

} // namespace Halmora::LowLevel
