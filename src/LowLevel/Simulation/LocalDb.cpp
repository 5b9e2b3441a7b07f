/*
 * Keeps accounts in a map keyed by e-mail address and answers registration, profile and message
 * calls from it with error codes. An address is Invited through `invite` or goes straight to
 * Registered; `registerInvitedUser` and `validateEmail` are the two ways to Validated, which is
 * needed to fetch a certificate or send a message. Readers share `mutex` and writers hold it
 * alone, while helpers such as `find` and `storeUser` lock nothing and count on their caller's
 * lock.
 */
#include "LowLevel/Simulation/LocalDb.h"

#include "ICA/CertificateSet.h"
#include "LowLevel/Service/Credentials.h"
#include "Util/ASN1/Time.h"

#include <cryptopp/osrng.h>

#include <iomanip>
#include <sstream>

namespace Halmora::LowLevel {
namespace {

constexpr unsigned authorityKeyBits = 1024;
constexpr std::int64_t certificateLifetime = 365L * 24 * 60 * 60;
constexpr std::uint32_t rootPathLen = 4;
constexpr std::uint32_t registrationCaPathLen = 3;
constexpr std::uint32_t userPathLen = 1;
// This is a least width: serial 26 gives `0000001a`, and a serial that needs nine hex digits keeps
// all nine.
constexpr int minCodeDigits = 8;

std::int64_t newNotAfter()
{
    return Util::ASN1::currentTime() + certificateLifetime;
}

ICA::Certificate newAuthority(const std::wstring& name, const ICA::IPrivSignKey& key, std::uint32_t pathLen,
                              CryptoPP::RandomNumberGenerator& random)
{
    return {newNotAfter(), name, L"Test", L"", key.getPublicKey(), random, pathLen, /*isCA=*/true};
}

} // namespace

// Salts the given password as `storeUser` did and compares the results. An invited record has no
// salted password yet, so callers look the record up through `findRegistered` first.
bool LocalUserRecord::hasPassword(const std::wstring& password) const
{
    return saltPassword(passwordSalt, utf8BytesFromWide(password)) == saltedPassword;
}

std::shared_ptr<LocalDb> LocalDb::instance()
{
    static const auto database = std::make_shared<LocalDb>();
    return database;
}

LocalDb::LocalDb()
{
    CryptoPP::AutoSeededRandomPool random;
    // The root key lives only in this constructor, so the registration CA must be signed here. Its
    // own key becomes a member, because `storeUser` signs with it later.
    const ICA::PrivSignKeyRSA rootKey(random, authorityKeyBits);
    ICA::Certificate root = newAuthority(L"Root CA", rootKey, rootPathLen, random);
    root.sign(rootKey, root, random);

    registrationCaKey = ICA::PrivSignKeyRSA(random, authorityKeyBits);
    registrationCa = newAuthority(L"Reserver CA", registrationCaKey, registrationCaPathLen, random);
    registrationCa.sign(rootKey, root, random);

    ICA::TrustedCAs::instance().add(root);
    ICA::CertStore::instance().add(registrationCa);
}

// An address that is merely invited passes the check and becomes Registered, so it then needs its
// validation code like a new one. The exclusive lock spans check and store; otherwise two threads
// could both find the address free.
HalmoraErrorCode LocalDb::registerUser(const SecByteBlock& publicKeyPem, const std::wstring& email,
                                       const std::wstring& firstName, const std::wstring& lastName,
                                       const std::wstring& password, const SecByteBlock& profile)
{
    const ExclusiveLock lock(mutex);
    if (findRegistered(email))
        return HEC_LowLevelUserAlreadyExist;
    storeUser(State::Registered, publicKeyPem, email, firstName, lastName, password, profile);
    return HEC_NoError;
}

HalmoraErrorCode LocalDb::registerInvitedUser(const SecByteBlock& publicKeyPem, const std::wstring& email,
                                              const std::wstring& firstName, const std::wstring& lastName,
                                              const std::wstring& password, const SecByteBlock& profile,
                                              const std::wstring& registrationId)
{
    const ExclusiveLock lock(mutex);
    const LocalUserRecord* user = find(email);
    // An unknown address, a wrong state and a wrong code get one answer. Success moves the record
    // to Validated, so the same code fails the second time.
    if (!user || user->state != State::Invited || user->invitationCode != registrationId)
        return HEC_LowLevelInvalidInvitationCode;
    storeUser(State::Validated, publicKeyPem, email, firstName, lastName, password, profile);
    return HEC_NoError;
}

void LocalDb::storeUser(State state, const SecByteBlock& publicKeyPem, const std::wstring& email,
                        const std::wstring& firstName, const std::wstring& lastName,
                        const std::wstring& password, const SecByteBlock& profile)
{
    // Whatever can throw comes before the record is touched.
    CryptoPP::AutoSeededRandomPool random;
    ICA::Certificate certificate(newNotAfter(), firstName, lastName, email,
                                 ICA::PubSignKeyRSA::fromPem(publicKeyPem).clone(), random, userPathLen,
                                 /*isCA=*/false);
    certificate.sign(registrationCaKey, registrationCa, random);
    const SecByteBlock salt = newNonce();
    const SecByteBlock saltedPassword = saltPassword(salt, utf8BytesFromWide(password));

    // For an invited address this finds the existing record. Its message box isn't reset, so
    // messages sent to it before registration are there afterwards.
    LocalUserRecord& user = users[email];
    user.state = state;
    user.passwordSalt = salt;
    user.saltedPassword = saltedPassword;
    // In a fresh database whose first call is a registration, the invitation code is 00000001 and
    // the validation code 00000002, number 3 is dropped, and the profile's ETag holds 00000004.
    user.invitationCode = newCode();
    user.validationCode = newCode();
    // An account has a third code. Nothing reads it, but it counts in the numbering.
    newCode();
    user.certificate = std::move(certificate);
    user.profileEtag = newEtag();
    user.profile = profile;
}

// A known address is refused even if it is only invited, and its first code stays good.
std::wstring LocalDb::invite(const std::wstring& email)
{
    const ExclusiveLock lock(mutex);
    if (find(email))
        return {};
    return users[email].invitationCode = newCode();
}

std::wstring LocalDb::getValidationCode(const std::wstring& email) const
{
    const std::shared_lock lock(mutex);
    const LocalUserRecord* user = find(email);
    return user && user->state == State::Registered ? user->validationCode : L"";
}

HalmoraErrorCode LocalDb::resendVerification(const std::wstring& email) const
{
    const std::shared_lock lock(mutex);
    const LocalUserRecord* user = find(email);
    if (!user)
        return HEC_LowLevelUserNotExist;
    return user->state == State::Registered ? HEC_NoError : HEC_LowLevelUserAlreadyValidated;
}

HalmoraErrorCode LocalDb::validateEmail(const std::wstring& validationCode)
{
    const ExclusiveLock lock(mutex);
    // Codes aren't indexed, hence the scan. They come from the serial, so at most one record
    // matches. The state test makes a code work once and passes over invited records, whose
    // validation code is still empty.
    for (auto& [email, user] : users) {
        if (user.state == State::Registered && user.validationCode == validationCode) {
            user.state = State::Validated;
            return HEC_NoError;
        }
    }
    return HEC_LowLevelInvalidValidationCode;
}

HalmoraErrorCode LocalDb::getCertificate(const std::wstring& email, const std::wstring& password,
                                         SecByteBlock& certificatePem) const
{
    const std::shared_lock lock(mutex);
    const LocalUserRecord* user = findRegistered(email);
    // An unknown address and a wrong password get the same answer; that the account still awaits
    // validation is told only to a caller with the right password.
    if (!user || !user->hasPassword(password))
        return HEC_LowLevelUserPasswordInvalid;
    if (user->state != State::Validated)
        return HEC_LowLevelUserNotValidated;
    certificatePem = user->certificate.toPem();
    return HEC_NoError;
}

HalmoraErrorCode LocalDb::checkUser(const std::wstring& email) const
{
    const std::shared_lock lock(mutex);
    return findRegistered(email) ? HEC_NoError : HEC_LowLevelUserNotExist;
}

// Unlike `getCertificate`, this serves accounts that aren't validated yet and answers an unknown
// address differently from a wrong password.
HalmoraErrorCode LocalDb::getRoamingProfile(const std::wstring& email, const std::wstring& password,
                                            std::wstring& etag, SecByteBlock& profile) const
{
    const std::shared_lock lock(mutex);
    const LocalUserRecord* user = findRegistered(email);
    if (!user)
        return HEC_CloudUriDeleted;
    if (!user->hasPassword(password))
        return HEC_LowLevelUserPasswordInvalid;
    etag = user->profileEtag;
    profile = user->profile;
    return HEC_NoError;
}

// `etag` goes in as the version the caller holds and comes out as the current one. If they match,
// `profile` stays untouched.
HalmoraErrorCode LocalDb::downloadRoamingProfile(const std::wstring& email, std::wstring& etag,
                                                 SecByteBlock& profile) const
{
    const std::shared_lock lock(mutex);
    if (const HalmoraErrorCode refusal = checkProfileOwner(email); refusal != HEC_NoError)
        return refusal;

    const LocalUserRecord& user = users.at(email);
    if (etag == user.profileEtag)
        return HEC_CloudEtagMatch;
    etag = user.profileEtag;
    profile = user.profile;
    return HEC_NoError;
}

HalmoraErrorCode LocalDb::uploadRoamingProfile(const std::wstring& email, std::wstring& etag,
                                               const SecByteBlock& profile)
{
    const ExclusiveLock lock(mutex);
    if (const HalmoraErrorCode refusal = checkProfileOwner(email); refusal != HEC_NoError)
        return refusal;

    LocalUserRecord& user = users.at(email);
    // Of two clients that both hold `"0x00000004"`, the first to upload gets a new ETag and the
    // second a conflict, with its `etag` and the stored profile unchanged.
    if (etag != user.profileEtag)
        return HEC_CloudEtagConflict;
    user.profile = profile;
    etag = user.profileEtag = newEtag();
    return HEC_NoError;
}

HalmoraErrorCode LocalDb::checkProfileOwner(const std::wstring& email) const
{
    const LocalUserRecord* user = find(email);
    if (!user)
        return HEC_CloudUriDeleted;
    return user->isRegistered() ? HEC_NoError : HEC_LowLevelUserCertificateInvalid;
}

// The lock parameter only shows that the caller holds the mutex, which one thread may not lock
// twice. A recipient needs just a record, so invited addresses can receive.
HalmoraErrorCode LocalDb::sendMessage(const ExclusiveLock&, const std::wstring& sender,
                                      const std::wstring& recipient, const SecByteBlock& data)
{
    const LocalUserRecord* from = find(sender);
    if (!from)
        return HEC_LowLevelUserCertificateInvalid;
    if (from->state != State::Validated)
        return HEC_LowLevelUserNotValidated;
    if (sender == recipient)
        return HEC_LowLevelUnknownError;
    if (!find(recipient))
        return HEC_LowLevelUserNotValidated;

    // One counter serves all boxes, so ids rise with time and the map keeps each box in order of
    // arrival.
    users.at(recipient).messageBox[nextMessageId++] = {data, sender};
    return HEC_NoError;
}

// An unknown owner or id is passed over silently, so `setRead` succeeds for an id that isn't in
// the box.
void LocalDb::markRead(const ExclusiveLock&, const std::wstring& owner, std::uint64_t messageId)
{
    const auto user = users.find(owner);
    if (user != users.end() && user->second.messageBox.contains(messageId))
        user->second.messageBox.at(messageId).read = true;
}

HalmoraErrorCode LocalDb::setRead(const std::wstring& owner, std::uint64_t messageId)
{
    const ExclusiveLock lock(mutex);
    if (!findRegistered(owner))
        return HEC_LowLevelUserCertificateInvalid;
    markRead(lock, owner, messageId);
    return HEC_NoError;
}

HalmoraErrorCode LocalDb::getMessages(const std::wstring& owner, std::deque<ServiceMessage>& messages) const
{
    return listMessages(owner, /*unreadOnly=*/true, messages);
}

HalmoraErrorCode LocalDb::getAllMessages(const std::wstring& owner,
                                         std::deque<ServiceMessage>& messages) const
{
    return listMessages(owner, /*unreadOnly=*/false, messages);
}

// Listing doesn't mark anything as read, so `getMessages` returns a message again until it is set
// read. Results go behind what `messages` already holds.
HalmoraErrorCode LocalDb::listMessages(const std::wstring& owner, bool unreadOnly,
                                       std::deque<ServiceMessage>& messages) const
{
    const std::shared_lock lock(mutex);
    const LocalUserRecord* user = findRegistered(owner);
    if (!user)
        return HEC_LowLevelUserCertificateInvalid;
    for (const auto& [id, message] : user->messageBox) {
        if (!unreadOnly || !message.read)
            messages.push_back({id, owner, message.sender, message.data});
    }
    return HEC_NoError;
}

// The pointer leads into the map, whose nodes stay put when others are added; use it only while
// the lock is held.
const LocalUserRecord* LocalDb::find(const std::wstring& email) const
{
    const auto user = users.find(email);
    return user == users.end() ? nullptr : &user->second;
}

// Accepts Registered and Validated alike; only Invited counts as missing.
const LocalUserRecord* LocalDb::findRegistered(const std::wstring& email) const
{
    const LocalUserRecord* user = find(email);
    return user && user->isRegistered() ? user : nullptr;
}

std::wstring LocalDb::newCode()
{
    std::wostringstream code;
    // The classic locale keeps a global locale's digit grouping out of the codes.
    code.imbue(std::locale::classic());
    code << std::hex << std::setfill(L'0') << std::setw(minCodeDigits) << nextSerial++;
    return code.str();
}

std::wstring LocalDb::newEtag()
{
    return L"\"0x" + newCode() + L"\"";
}

} // namespace Halmora::LowLevel
