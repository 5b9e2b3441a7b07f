/*
 * Implements the profile that invitation messages act on, with plain maps and vectors in place of
 * storage. `receive` decodes and verifies a message and then lets it process itself against this
 * object, which calls back into the lookups and `add...` methods below. Pending records and
 * outgoing messages pass through their DER form on the way in, so later steps work with what a
 * stored record would give. Tests steer the outcome by changing the public members between calls.
 */
#include "support/ICA/MemoryProfile.h"

#include "Util/HalmoraError.h"

#include <stdexcept>

namespace Halmora::Testing {
namespace {

using namespace ICA;

// Whatever the DER encoding leaves out is missing from the result, so a field that is not
// serialised shows up as a difference in a test.
template <class Record>
Record storedAndRead(const Record& record)
{
    Record read;
    ASN1::fromDer(ASN1::toDer(record), read);
    return read;
}

// A duplicate exchange id returns false and keeps the first record, since `emplace` doesn't
// overwrite.
template <class Record>
bool add(MemoryProfile::ByExchangeId<Record>& records, const Record& record)
{
    return records.emplace(record.exchangeId, storedAndRead(record)).second;
}

// Returns a copy, so a caller may go on using it after the record is removed.
template <class Record>
std::optional<Record> find(const MemoryProfile::ByExchangeId<Record>& records, const SecByteBlock& id)
{
    const auto found = records.find(id);
    return found == records.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

// The user is held by reference and must outlive the profile, which holds for those from
// `testUser`. The credentials are copied, so a test can replace or reset them without changing the
// shared user.
MemoryProfile::MemoryProfile(const TestUser& user)
    : user(user),
      credentials(user.agreement),
      accounts{{Uri(L"kelvara:///"), user.email}, {Uri(L"memory:///"), user.email}}
{}

HalmoraErrorCode MemoryProfile::receive(const SecByteBlock& encodedMessage, std::uint64_t serverMessageId)
{
    CryptoPP::StringStore source(encodedMessage.data(), encodedMessage.size());
    Message message;
    // An error here ends the call before `processMessage`, so a message that fails verification is
    // not processed.
    if (const HalmoraErrorCode error = message.BERDecodeInitAndVerify(source, *this))
        return error;
    return message.getUnsignedMessage().processMessage(*this, message.getUnsignedDer(), message.getHmac(),
                                                       serverMessageId);
}

HalmoraErrorCode MemoryProfile::acceptInvitation(std::string_view password)
{
    // Zero or several invitations are a mistake in the test, hence an exception instead of an
    // error code.
    if (receivedInvitations.size() != 1)
        throw std::logic_error("There is not exactly one invitation to accept");
    const HalmoraErrorCode result = receivedInvitations.begin()->second.accept(*this, toBytes(password));
    // The invitation is cleared only after `accept` has returned, as it runs on the object inside
    // the map. After a failure it stays, so a test can try again with another password.
    if (result == HEC_NoError)
        receivedInvitations.clear();
    return result;
}

SecByteBlock MemoryProfile::signWithProfileKey(const SecByteBlock& data) const
{
    return user.signKey.sign(data, testRandom());
}

AgreementCredentials MemoryProfile::getAgreementCredentials(KeyType keyType) const
{
    // A test can reset `credentials` to act as a user without any. The check for that must come
    // first, as the second half dereferences them.
    if (!credentials || credentials->id.keyType != keyType)
        throw HALMORA_ERROR(HEC_KeyTypeUnavailable);
    return *credentials;
}

std::unique_ptr<AuthData> MemoryProfile::getAdminDomainAuthData(const Uri& cloud) const
{
    // A cloud without an entry in `accounts` gives null, not an exception. Removing an entry thus
    // simulates a user with no account there.
    const auto account = accounts.find(cloud);
    if (account == accounts.end())
        return nullptr;
    return std::make_unique<AuthData>(account->second, CredentialType::UserAndSecret, L"");
}

std::optional<PendingInvitation> MemoryProfile::getPendingSentInvitation(const SecByteBlock& id) const
{
    return find(sentInvitations, id);
}

std::optional<PendingReceivedInvitation>
MemoryProfile::getPendingReceivedInvitation(const SecByteBlock& id) const
{
    return find(receivedInvitations, id);
}

std::optional<PendingRequest> MemoryProfile::getPendingRequest(const SecByteBlock& id) const
{
    return find(requests, id);
}

bool MemoryProfile::addPendingSentInvitation(const PendingInvitation& invitation)
{
    return add(sentInvitations, invitation);
}

bool MemoryProfile::addPendingReceivedInvitation(const PendingReceivedInvitation& invitation)
{
    return add(receivedInvitations, invitation);
}

bool MemoryProfile::addPendingRequest(const PendingRequest& request)
{
    return add(requests, request);
}

void MemoryProfile::addMessageToBeSent(const MessageToBeSent& message)
{
    messagesToBeSent.push_back(storedAndRead(message));
}

bool MemoryProfile::addGroupInfoTask(const Uri& groupUri, const MessageToBeSent& okReply,
                                     const Certificate& memberCertificate, const CloudAccounts& memberClouds,
                                     FilePermissionType permission)
{
    // With `refusesTasks` set, nothing is queued and the caller gets false. Of the arguments, only
    // the reply is taken through its stored form.
    if (!refusesTasks)
        tasks.push_back({groupUri, storedAndRead(okReply), memberCertificate, memberClouds, permission});
    return !refusesTasks;
}

// A second call for the same spelling of an address keeps the first certificate and keys.
void MemoryProfile::addFriend(const std::wstring& email, const Certificate& certificate,
                              const SecByteBlock& sendKey, const SecByteBlock& receiveKey)
{
    friends.emplace(email, Friend{certificate, sendKey, receiveKey});
}

std::optional<Certificate> MemoryProfile::getFriendCertificate(const std::wstring& email) const
{
    for (const auto& [address, known] : friends) {
        if (StringHelper::toLowerTrimmed(address) == StringHelper::toLowerTrimmed(email))
            return known.certificate;
    }
    return std::nullopt;
}

HalmoraErrorCode MemoryProfile::addMyGroup(const AgreementCredentialsId& credentialsId,
                                           const Certificate& certificate,
                                           std::unique_ptr<IPrivAgreeKey> agreementKey,
                                           const GroupStats& groupStats)
{
    Group group{AgreementCredentials(certificate, std::move(agreementKey), credentialsId), groupStats};
    // Replaces an existing group entirely, so `members` is empty again and has to be set after
    // this call. The key comes from the `groupStats` argument and is unaffected by the move of
    // `group`.
    groups.insert_or_assign(groupStats.groupUri, std::move(group));
    return HEC_NoError;
}

bool MemoryProfile::mayHaveAdmitted(const Uri& groupUri, const std::wstring& email) const
{
    const auto group = groups.find(groupUri);
    // An unknown group, or one with no members set, can't rule anybody out, so the answer is yes.
    // Once members are set, only an owner or manager passes: with just Alice as `FPT_Owner`, Alice
    // gives true and Bob false. The address must match its key exactly.
    if (group == groups.end() || group->second.members.empty())
        return true;
    const auto member = group->second.members.find(email);
    return member != group->second.members.end() &&
           (member->second == FPT_Owner || member->second == FPT_Manager);
}

GroupStats MemoryProfile::getGroupStats(const Uri& groupUri) const
{
    const auto group = groups.find(groupUri);
    // Unlike `mayHaveAdmitted`, this has no answer for an unknown group and throws.
    if (group == groups.end())
        throw HALMORA_ERROR(HEC_GroupInfoDoesntExist);
    return group->second.stats;
}

} // namespace Halmora::Testing
