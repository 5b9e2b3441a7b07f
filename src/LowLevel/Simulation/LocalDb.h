#pragma once

#include "ICA/Certificate.h"
#include "ICA/Keys/SignKeyRSA.h"
#include "LowLevel/IMessageService.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace Halmora::LowLevel {

struct StoredMessage {
    SecByteBlock data;
    std::wstring sender;
    bool read = false;
};

/// One account of the simulation.
struct LocalUserRecord {
    enum class State {
        Invited = 1,
        /// The address hasn't been validated yet.
        Registered = 2,
        Validated = 3
    };

    bool isRegistered() const { return state != State::Invited; }
    bool hasPassword(const std::wstring& password) const;

    State state = State::Invited;
    SecByteBlock passwordSalt;
    SecByteBlock saltedPassword;
    std::wstring invitationCode;
    std::wstring validationCode;
    ICA::Certificate certificate;
    std::wstring profileEtag;
    SecByteBlock profile;
    std::map<std::uint64_t, StoredMessage> messageBox;
};

/// The account side of the service, in memory, for the offline simulation: users, their certificates, roaming
/// profiles and message boxes. Addresses are compared exactly, and a refused call changes nothing. Any thread
/// may call any member.
class LocalDb : Util::NotCopyable {
public:
    using ExclusiveLock = std::unique_lock<std::shared_mutex>;

    /// The database of this process.
    static std::shared_ptr<LocalDb> instance();

    /// Makes a root and a registration CA, which the whole process trusts, and takes as its defaults, from
    /// then on.
    LocalDb();

    ICA::Certificate registrationCaCertificate() const { return registrationCa; }

    /// Both throw `BERDecodeErr` for a key that can't be read.
    HalmoraErrorCode registerUser(const SecByteBlock& publicKeyPem, const std::wstring& email,
                                  const std::wstring& firstName, const std::wstring& lastName,
                                  const std::wstring& password, const SecByteBlock& profile);
    /// An invited user needs no validation.
    HalmoraErrorCode registerInvitedUser(const SecByteBlock& publicKeyPem, const std::wstring& email,
                                         const std::wstring& firstName, const std::wstring& lastName,
                                         const std::wstring& password, const SecByteBlock& profile,
                                         const std::wstring& registrationId);

    /// The simulation sends no e-mail; these two return the code that one would hold. `invite` opens a
    /// message box for a new address. Both give the empty text where no e-mail would be sent.
    std::wstring invite(const std::wstring& email);
    std::wstring getValidationCode(const std::wstring& email) const;

    HalmoraErrorCode resendVerification(const std::wstring& email) const;
    HalmoraErrorCode validateEmail(const std::wstring& validationCode);
    /// The user's certificate, followed by its issuers.
    HalmoraErrorCode getCertificate(const std::wstring& email, const std::wstring& password,
                                    SecByteBlock& certificatePem) const;
    HalmoraErrorCode checkUser(const std::wstring& email) const;

    HalmoraErrorCode getRoamingProfile(const std::wstring& email, const std::wstring& password,
                                       std::wstring& etag, SecByteBlock& profile) const;
    HalmoraErrorCode downloadRoamingProfile(const std::wstring& email, std::wstring& etag,
                                            SecByteBlock& profile) const;
    HalmoraErrorCode uploadRoamingProfile(const std::wstring& email, std::wstring& etag,
                                          const SecByteBlock& profile);

    HalmoraErrorCode setRead(const std::wstring& owner, std::uint64_t messageId);
    /// Appends the unread messages, oldest first.
    HalmoraErrorCode getMessages(const std::wstring& owner, std::deque<ServiceMessage>& messages) const;
    HalmoraErrorCode getAllMessages(const std::wstring& owner, std::deque<ServiceMessage>& messages) const;

    /// The two operations below run under this lock of their caller's, so that a reply is one step.
    ExclusiveLock lockExclusively() { return ExclusiveLock(mutex); }
    HalmoraErrorCode sendMessage(const ExclusiveLock& held, const std::wstring& sender,
                                 const std::wstring& recipient, const SecByteBlock& data);
    void markRead(const ExclusiveLock& held, const std::wstring& owner, std::uint64_t messageId);

private:
    using State = LocalUserRecord::State;

    const LocalUserRecord* find(const std::wstring& email) const;
    const LocalUserRecord* findRegistered(const std::wstring& email) const;
    HalmoraErrorCode checkProfileOwner(const std::wstring& email) const;
    HalmoraErrorCode listMessages(const std::wstring& owner, bool unreadOnly,
                                  std::deque<ServiceMessage>& messages) const;

    void storeUser(State state, const SecByteBlock& publicKeyPem, const std::wstring& email,
                   const std::wstring& firstName, const std::wstring& lastName, const std::wstring& password,
                   const SecByteBlock& profile);
    std::wstring newCode();
    std::wstring newEtag();

    ICA::PrivSignKeyRSA registrationCaKey;
    ICA::Certificate registrationCa;

    mutable std::shared_mutex mutex;
    std::map<std::wstring, LocalUserRecord> users;
    std::uint64_t nextMessageId = 1;
    /// The source of every code and ETag.
    std::uint64_t nextSerial = 1;
};

} // namespace Halmora::LowLevel
