/*
 * Builds a logged-in user's machine from real transactions over files in a temporary directory.
 * The constructor downloads the profile, or creates and uploads one if the service has none, and
 * both ways end in `logIn()`, as does `restart()`. From then on the transactions reach the profile
 * service through the taps in `profiles`, and messages go through `messages`. Most steps pass
 * their result to `require()`, which throws, so a scenario stops at the first step that fails.
 */
#include "support/Facade/UserMachine.h"

#include "Sync/SimpleLocalProfile.h"
#include "Util/Threads/PriorityThreadPool.h"

namespace Halmora::Testing {
namespace {

using Facade::RoamingProfile;

/// Stands for every key and salt, since deriving one from a password is slow.
SecByteBlock fixedKey()
{
    // It has to be the same on all machines: a second machine decrypts with it the profile that
    // the first one uploaded.
    return toBytes(std::string(32, 'k'));
}

void require(HalmoraErrorCode result)
{
    if (result != HEC_NoError)
        throw HALMORA_ERROR_FROM(result);
}

void require(const HalmoraError& result)
{
    if (result.code != HEC_NoError)
        throw std::runtime_error(result.toString());
}

} // namespace

UserMachine::UserMachine(Simulation& simulation, const std::wstring& email)
    : user(simulation.user(email)),
      profiles(std::make_shared<FaultyProfileProvider>(user.profiles)),
      messages(user.messages),
      timing{.uploadDelay = {}, .pause = [this](std::chrono::milliseconds delay) { pauses.push_back(delay); }}
{
    std::wstring etag;
    SecByteBlock blob;
    // Goes to the user's own provider rather than to `profiles`, so this download isn't counted by
    // the tap.
    require(user.profiles->downloadRoamingProfile(user.certificatePem, user.privateKeyPem, etag, blob));
    // An empty blob without an error means that no profile has been uploaded yet, so this is the
    // user's first machine.
    if (blob.empty()) {
        setUpProfile(simulation, etag);
        return;
    }

    HalmoraErrorCode error = HEC_NoError;
    auto profile = RoamingProfile::decryptWithMasterKey(blob, fixedKey(), profilePath(), error);
    require(error);
    profile->storage.etag = etag;
    logIn(std::move(profile));
    // Writes the profile to `profilePath()`, where `restart()` will look for it.
    require(transactions->saveLocal());
}

void UserMachine::setUpProfile(const Simulation& simulation, const std::wstring& etag)
{
    auto profile = std::make_unique<RoamingProfile>(Facade::ProfileStorage(profilePath(), fixedKey()),
                                                    user.signKey.clone(), fixedKey(), fixedKey(), fixedKey(),
                                                    user.email, L"Some One");
    profile->storage.etag = etag;
    const ICA::Certificate issuer = simulation.database->registrationCaCertificate();
    profile->setCertificate(user.certificatePem, &issuer);
    profile->addAgreementCredentials(user.agreement);
    // Besides the user's own agreement credentials the profile gets a newly made set, so it starts
    // with two.
    profile->addAgreementCredentials(newAgreementCredentials(user, {ICA::KeyType::RSA4096, 1}));
    profile->getAdminDomainKeyRing().addAuthData(
        user.store->getRootUri(),
        std::make_unique<AuthData>(user.email, CredentialType::UserAndSecret, L"secret"));
    logIn(std::move(profile));
    require(transactions->upload());
}

void UserMachine::logIn(std::unique_ptr<RoamingProfile> profile)
{
    // The local profile must be attached before the profile is moved into the transactions.
    profile->setLocalProfile(std::make_shared<Simple::SimpleLocalProfile>(
        directory.wide() + L"Profile/", fixedKey(), fixedKey(), std::make_shared<Util::PriorityThreadPool>(),
        user.store));
    transactions = std::make_unique<Facade::RoamingProfileTransactions>(std::move(profile), profiles, timing);
}

void UserMachine::restart()
{
    // The old transactions are gone before the files are read, so that nothing kept in memory
    // carries over. Taps, `canSync` and `pauses` belong to the machine and survive. If loading
    // fails, the machine is left without transactions.
    transactions.reset();
    HalmoraErrorCode error = HEC_NoError;
    auto profile = RoamingProfile::loadWithMasterKey(profilePath(), fixedKey(), error);
    require(error);
    logIn(std::move(profile));
}

void UserMachine::catchUp()
{
    require(transactions->downloadAndMerge());
    transactions->refreshGroupInfos(canSync);
}

void UserMachine::uploadSomething()
{
    // The random id makes each call a new change. The write lock is a temporary that ends with
    // this statement, so it isn't held during the upload.
    write()->setAdditionalData(StringHelper::randomId(10), toBytes("something"));
    require(transactions->upload());
}

Uri UserMachine::createCaskel(const std::wstring& name)
{
    const auto created = transactions->createCaskel(name, user.store->getRootUri(), canSync);
    if (!created)
        throw std::runtime_error("The Caskel wasn't created.");
    return created->getUriLocked();
}

void UserMachine::invite(const Uri& uri, const std::wstring& email, FilePermissionType permission)
{
    const auto loaded = group(uri);
    // `group()` has given up its read lock by now, so the callback can take the write lock when
    // the invitation needs the profile.
    require(loaded->createInvitation(
        permission, SecByteBlock(), [&](const auto& use) { use(*write()); }, email));
}

void UserMachine::accept()
{
    const auto profile = write();
    // One write lock covers both finding and accepting the request. With no invitation waiting,
    // `at(0)` throws.
    require(profile->acceptReceivedInvitation(profile->listShareRequests().at(0).requestId, SecByteBlock()));
}

void UserMachine::share(const Uri& uri, UserMachine& invitee, FilePermissionType permission)
{
    // The order matters, since each side can only handle what the other has sent. The invitation
    // goes out and is fetched, the answer comes back and is handled here, and finally the invitee
    // handles what has arrived for him since.
    invite(uri, invitee.user.email, permission);
    require(send());
    require(invitee.handleMessages());
    invitee.accept();
    require(invitee.send());
    require(handleMessages());
    require(invitee.handleMessages());
}

void UserMachine::mount(const Uri& uri)
{
    const auto localProfile = read()->getLocalProfile();
    localProfile->mountGroup(uri, directory.wide() + L"mount");
}

Facade::MessageTransactionError UserMachine::send()
{
    return transactions->messageSendTransaction(messages, canSync);
}

Facade::MessageHandlingError UserMachine::handleMessages()
{
    return Facade::MessageHandler().fetchAndHandleMessages(messages, *transactions, canSync);
}

HalmoraErrorCode UserMachine::run(const Facade::GroupInfoTask& task)
{
    return transactions->runGroupInfoTask(task, messages, canSync);
}

UserMachine::Members UserMachine::members(const Uri& uri)
{
    // Downloads the group first, so that the permissions aren't merely those this machine last
    // knew.
    require(transactions->downloadGroupInfoAt(canSync, uri));
    Members permissions;
    for (const auto& [member, permission] : group(uri)->getMemberPermissions())
        permissions.emplace(member.email, permission);
    return permissions;
}

bool UserMachine::isMounted(const Uri& uri) const
{
    const auto localProfile = read()->getLocalProfile();
    return localProfile->getMountPath(uri).has_value();
}

std::string UserMachine::record() const
{
    // The lock lasts only for the copying. `commitAll()` then works on the copy, so that asking
    // for the record leaves the machine's profile unchanged.
    RoamingProfile copy = *read();
    copy.commitAll();
    return toHex(ASN1::toDer(copy));
}

std::vector<HalmoraErrorCode> causesOf(const HalmoraError& error)
{
    std::vector<HalmoraErrorCode> codes;
    // Goes depth first and leaves out the error's own code. If its children are A, which has a
    // child B, and C, the result is A, B, C; without children it is empty.
    for (const HalmoraError& child : error.children) {
        codes.push_back(child.code);
        std::ranges::copy(causesOf(child), std::back_inserter(codes));
    }
    return codes;
}

} // namespace Halmora::Testing
