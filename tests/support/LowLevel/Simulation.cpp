/*
 * Takes a user through the whole registration against local services: register, validate the
 * address, request a certificate, then set up messages, profiles and a store. The users of one
 * `Simulation` share its database and blob, and each is kept after the first request. An error
 * code from registration or sign-in is thrown.
 */
#include "support/LowLevel/Simulation.h"

#include "Util/HalmoraError.h"

namespace Halmora::Testing {

using namespace LowLevel;

namespace {

void require(HalmoraErrorCode result)
{
    if (result != HEC_NoError)
        throw HALMORA_ERROR_FROM(result);
}

} // namespace

std::shared_ptr<ILowLevelFileSystem> memoryStoreOf(const std::wstring& email,
                                                   std::shared_ptr<MemoryBlob> blob)
{
    auto store = std::make_shared<MemoryCloud>(std::move(blob));
    require(store->setAuthData({email, CredentialType::UserAndSecret, L""}));
    return store;
}

const SimulatedUser& Simulation::user(const std::wstring& email)
{
    // `newUser` finishes before the insertion, so a step that throws leaves no entry in `users`,
    // and the next call starts over.
    if (!users.contains(email))
        users.emplace(email, newUser(email));
    return users.at(email);
}

SimulatedUser Simulation::newUser(const std::wstring& email) const
{
    SimulatedUser user;
    user.email = email;
    user.password = L"password of " + email;
    user.signKey = ICA::PrivSignKeyRSA(testRandom(), ICA::modulusBitsOf(ICA::KeyType::RSA1024));
    user.privateKeyPem = user.signKey.toPem();

    user.registration = std::make_shared<LocalRegistrationService>(database);
    require(user.registration->registerUser(user.signKey.publicKeyPem(), user.privateKeyPem, email,
                                            email.substr(0, email.find(L'@')), L"Tester", user.password,
                                            SecByteBlock(), L""));
    // The validation code is read straight from the database, so no mail is involved. Validation
    // comes before the certificate request.
    require(user.registration->validateEmail(database->getValidationCode(email)));
    require(user.registration->requestCertificate(email, user.password, user.certificatePem));

    const ICA::Certificate issuer = database->registrationCaCertificate();
    // Must precede the agreement credentials, which are issued from `user.certificate` and
    // `user.signKey`.
    user.certificate.fromPem(user.certificatePem, &issuer);
    user.agreement = newAgreementCredentials(user, {ICA::KeyType::RSA1024, 1});

    // Needs the PEM that `requestCertificate` filled in, and must run before the service is
    // fetched on the next line.
    user.registration->createMessageService(user.certificatePem, user.privateKeyPem);
    user.messages = user.registration->getMessageService();
    user.profiles = std::make_shared<LocalRoamingProfileProvider>(database);
    user.store = memoryStoreOf(email, blob);
    return user;
}

} // namespace Halmora::Testing
