/*
 * Keeps the accounts of the service in memory and answers the calls for registration, log-in and
 * roaming profiles. Registering stores an account under its e-mail address, unverified unless the
 * request carries the id of an invitation, and following the mailed code verifies it. Log-in takes
 * two calls: getChallenge stores a pair of nonces in the account, then getCertificate or
 * getRoamingProfile passes the client's proof over that pair to logIn, which removes it. The calls
 * that download and upload a profile take the account from request.user instead. Bad input and
 * wrong states are thrown as Refusal, which Backend::run turns into an error reply.
 */
#include "LoopbackService/Accounts.h"

#include <algorithm>
#include <utility>

namespace Halmora::Loopback {

namespace {

/// The size of nonces, salts and salted passwords.
constexpr std::size_t secretSize = 20;

std::string secretFrom(const std::string& hex)
{
    std::string secret = fromHex(hex);
    // Checked after decoding, so the size counts bytes: 40 hex digits pass, 38 are refused.
    if (secret.size() != secretSize)
        throw Refusal("BadInput");
    return secret;
}

std::string newCode()
{
    // 8 random bytes make 16 hex digits. Both verification codes and registration ids come from
    // here.
    return toHex(randomBytes(8));
}

} // namespace

Reply Accounts::registerUser(const Request& request)
{
    const Json::Value body = jsonBody(request);
    const auto certificate = authorities.certify(textMember(body, "Csr"));
    if (!certificate)
        throw Refusal("BadInput");
    const std::string& email = certificate->email;
    if (!isAddress(email))
        throw Refusal("EmailNotValid");

    const std::string& id = queryText(request, "registrationid");
    // The contains check guards at(), which throws for an address without an invitation. An empty
    // id counts as an ordinary registration, even for an invited address, while a wrong id is
    // refused rather than ignored.
    const bool invited = registrationIds.contains(email) && registrationIds.at(email) == id;
    if (!id.empty() && !invited)
        throw Refusal("UserNotExisting");
    if (accounts.contains(email))
        throw Refusal("UserAlreadyRegistered");

    // A registration id came by e-mail, so it proves the address as well as a verification code would.
    const Account account{.certificatePem = certificate->chainPem,
                          .salt = secretFrom(textMember(body, "ClientSalt")),
                          .saltedPassword = secretFrom(textMember(body, "SaltedPassword")),
                          .profile = {fromHex(textMember(body, "RoamingProfile")), newEtag()},
                          .verificationCode = newCode(),
                          .verified = invited};
    // Every check and every decoding is done by now, so refused input leaves the maps and the
    // outbox as they were. The invitation is used up even when the user registered without its id.
    accounts.emplace(email, account);
    registrationIds.erase(email);
    if (!account.verified)
        outbox.push_back({email, account.verificationCode});
    return {};
}

Reply Accounts::validate(const Request& request)
{
    // The link holds only the code, so the search runs through all accounts. Verified ones are
    // skipped, and following the same link again therefore gives "not found".
    const std::string& code = queryText(request, "id");
    for (auto& [email, account] : accounts) {
        if (!account.verified && account.verificationCode == code) {
            account.verified = true;
            return pageReply(Status::ok);
        }
    }
    return pageReply(Status::notFound);
}

Reply Accounts::resendVerifyEmail(const Request& request)
{
    const auto found = accounts.find(queryText(request, "emailaddress"));
    if (found == accounts.end() || found->second.verified)
        throw Refusal("UserInWrongState");
    // The mail goes to the address as it was registered, not as the query spells it. It repeats
    // the first code, so links in earlier mails keep working.
    outbox.push_back({found->first, found->second.verificationCode});
    return {};
}

Reply Accounts::deleteUser(const Request& request)
{
    const std::string& email = queryText(request, "emailaddress");
    const Account* account = find(email);
    if (!account)
        throw Refusal("UserInWrongState");
    // The call proves nothing about its sender, so it can only take back a registration.
    if (account->verified)
        throw Refusal("Forbidden");
    accounts.erase(email);
    return {};
}

Reply Accounts::getChallenge(const Request& request)
{
    // The client's nonce is checked before the address is looked up, so a malformed one is refused
    // whether or not the account exists.
    const Challenge challenge{secretFrom(queryText(request, "clientnonce")), randomBytes(secretSize)};
    Account* account = find(queryText(request, "emailaddress"));
    if (account)
        account->openChallenges.push_back(challenge);

    // An unknown address gets a challenge too: clients expect to hear of it from the call that follows.
    Json::Value reply;
    reply["ClientSalt"] = toHex(account ? account->salt : randomBytes(secretSize));
    reply["ServerNonce"] = toHex(challenge.serverNonce);
    return jsonReply(reply);
}

Reply Accounts::getCertificate(const Request& request)
{
    // An unknown address is reported as "Forbidden" here, but as "ContainerNotExists" by
    // getRoamingProfile. The challenge is used up even when the account turns out to be
    // unverified, so the next try needs a new one.
    const Account& account = logIn(request, "Forbidden");
    if (!account.verified)
        throw Refusal("UserInWrongState");
    return {Status::ok, account.certificatePem, {{"Content-Type", "application/x-pem-file"}}};
}

Reply Accounts::getRoamingProfile(const Request& request)
{
    return blobReply(logIn(request, "ContainerNotExists").profile);
}

Reply Accounts::downloadRoamingProfile(const Request& request)
{
    // Backend::run has refused an empty user already; at() further requires that the user has an
    // account.
    return blobReply(accounts.at(request.user).profile, queryText(request, "etag"));
}

Reply Accounts::uploadRoamingProfile(const Request& request)
{
    Blob& profile = accounts.at(request.user).profile;
    // Keeps one machine from overwriting what another has uploaded. If two machines hold etag A
    // and the first uploads, the profile gets etag B; the second still sends A and is refused
    // until it has fetched the new profile.
    if (queryText(request, "etag") != profile.etag)
        throw Refusal("EtagError");
    profile = {request.body, newEtag()};
    return {.headers = {{"ETag", profile.etag}}};
}

void Accounts::addVerified(const UserCertificate& certificate)
{
    // The salted password is random and not derived from any password. No mail is queued, and
    // validate never matches the code because the account is verified from the start.
    const Account account{.certificatePem = certificate.chainPem,
                          .salt = randomBytes(secretSize),
                          .saltedPassword = randomBytes(secretSize),
                          .profile = {{}, newEtag()},
                          .verificationCode = newCode(),
                          .verified = true};
    // emplace leaves an existing account untouched and reports false.
    if (!accounts.emplace(certificate.email, account).second)
        throw std::invalid_argument(certificate.email + " has an account already");
}

std::string Accounts::invite(const std::string& email)
{
    // emplace keeps an id that is there already and drops the new code, which is why repeated
    // invitations return the same one. Once the address registers, its id is gone and a later
    // invitation makes another.
    return registrationIds.emplace(email, newCode()).first->second;
}

bool Accounts::knows(const std::string& email) const
{
    return accounts.contains(email) || registrationIds.contains(email);
}

std::string Accounts::verificationCode(const std::string& email) const
{
    // Empty without an account. The code stays readable after it has been used.
    return accounts.contains(email) ? accounts.at(email).verificationCode : std::string();
}

std::vector<Mail> Accounts::takeMail()
{
    return std::exchange(outbox, {});
}

void Accounts::addStoredTo(std::map<std::string, std::string>& stored) const
{
    for (const auto& [email, account] : accounts) {
        // Salt and salted password are the decoded bytes, not hex digits.
        stored["accounts/" + email] = account.certificatePem + account.salt + account.saltedPassword;
        stored["profiles/" + email] = account.profile.bytes;
    }
}

Accounts::Account* Accounts::find(const std::string& email)
{
    // The map ignores the case of ASCII letters. Its nodes don't move, so the pointer stays valid
    // until this account is erased.
    const auto found = accounts.find(email);
    return found == accounts.end() ? nullptr : &found->second;
}

/// Uses up the challenge that the request answers, so that the answer can't be replayed.
Accounts::Account& Accounts::logIn(const Request& request, const std::string& errorWithoutAccount)
{
    const std::string& email = queryText(request, "emailaddress");
    const std::string response = secretFrom(queryText(request, "clientresponse"));
    Account* account = find(email);
    if (!account)
        throw Refusal(errorWithoutAccount);

    // The proof covers the address as this request spells it. The look-up ignores case but the
    // proof doesn't, so the client must compute it with the spelling that it sends.
    const auto isAnswered = [&](const Challenge& challenge) {
        return response ==
               passwordProof(email, account->saltedPassword, challenge.clientNonce, challenge.serverNonce);
    };
    // With two machines logging in, each response matches only the nonces of its own challenge,
    // and the other stays open. A wrong response removes nothing.
    if (std::erase_if(account->openChallenges, isAnswered) == 0)
        throw Refusal("Forbidden");
    return *account;
}

} // namespace Halmora::Loopback
