#pragma once

#include "LoopbackService/Address.h"
#include "LoopbackService/Authorities.h"
#include "LoopbackService/Wire.h"

#include <map>
#include <string>
#include <vector>

namespace Halmora::Loopback {

/// A verification e-mail.
struct Mail {
    std::string email;
    std::string code;
};

/// Registration, log-in and roaming profiles. Members that take a request are the calls of the same name.
class Accounts {
public:
    explicit Accounts(const Authorities& authorities) : authorities(authorities) {}

    Reply registerUser(const Request& request);
    Reply validate(const Request& request);
    Reply resendVerifyEmail(const Request& request);
    Reply deleteUser(const Request& request);
    Reply getChallenge(const Request& request);
    Reply getCertificate(const Request& request);
    Reply getRoamingProfile(const Request& request);
    Reply downloadRoamingProfile(const Request& request);
    Reply uploadRoamingProfile(const Request& request);

    /// Throws when the address has an account.
    void addVerified(const UserCertificate& certificate);
    /// Returns the registration id, the same one every time.
    std::string invite(const std::string& email);
    /// Whether the address has an account or was invited.
    bool knows(const std::string& email) const;
    std::string verificationCode(const std::string& email) const;
    /// The e-mails that are due since the last call.
    std::vector<Mail> takeMail();
    void addStoredTo(std::map<std::string, std::string>& stored) const;

private:
    struct Challenge {
        std::string clientNonce;
        std::string serverNonce;
    };

    struct Account {
        std::string certificatePem;
        std::string salt;
        std::string saltedPassword;
        Blob profile;
        std::string verificationCode;
        bool verified = false;
        /// Several machines may log in at once.
        std::vector<Challenge> openChallenges;
    };

    Account* find(const std::string& email);
    Account& logIn(const Request& request, const std::string& errorWithoutAccount);

    const Authorities& authorities;
    ByAddress<Account> accounts;
    ByAddress<std::string> registrationIds;
    std::vector<Mail> outbox;
};

} // namespace Halmora::Loopback
