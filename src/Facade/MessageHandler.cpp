#include "Facade/MessageHandler.h"

#include "Facade/Outcome.h"
#include "Facade/RoamingProfileTransactions.h"
#include "ICA/Messages/MessageTimes.h"
#include "ICA/Messages/Request.h"
#include "Util/ScopeGuard.h"

namespace Halmora::Facade {
namespace {

bool isNotValidYet(HalmoraErrorCode code)
{
    return code == HEC_MessageServerNotValidBefore || code == HEC_MessageClientPendingInviteNotValidBefore ||
           code == HEC_MessageClientPendingRequestNotValidBefore;
}

/// Whether this machine's clock will reach the message while it is valid: its own, or its sender's, may be
/// off by hours. One that starts further ahead than it lasts is refused, as one that has expired is. The
/// other two codes speak of the pending record, and the message's end bounds their wait.
bool mayWaitFor(HalmoraErrorCode code, const ICA::Message& message)
{
    if (!isNotValidYet(code))
        return false;
    const std::int64_t lastWait = ASN1::currentTime() + ICA::messageLifetime;
    return !ICA::isTooEarly(lastWait, message.getUnsignedMessage().notBefore);
}

HalmoraErrorCode verifyAndProcess(const LowLevel::ServiceMessage& received, ICA::ICARoamingProfile& profile,
                                  bool profileIsCurrent, bool& waits)
{
    // The service client has logged why.
    if (received.refusal != HEC_NoError)
        return received.refusal;
    ICA::Message message;
    CryptoPP::StringStore data(received.data.data(), received.data.size());
    if (const HalmoraErrorCode failure = message.BERDecodeInitAndVerify(data, profile)) {
        waits = mayWaitFor(failure, message);
        return failure;
    }
    if (!message.isServerVerified() || !message.isClientVerified())
        return HEC_MessageNotVerifiedYet;
    // Another machine may have withdrawn from the exchange, or answered or bounded the invitations, so the
    // message stays unread for now.
    if (!profileIsCurrent)
        return HEC_NoError;
    return message.getUnsignedMessage().processMessage(profile, message.getUnsignedDer(), message.getHmac(),
                                                       received.messageId);
}

bool maySucceedLater(HalmoraErrorCode code, bool profileIsCurrent)
{
    // The exchange may have been opened on another machine.
    const bool isExchangeUnknown = code == HEC_MessageNoCorrespondingSentInvitationFound ||
                                   code == HEC_MessageNoCorrespondingSentRequestFound;
    return code == ICA::Request::taskRefused || (isExchangeUnknown && !profileIsCurrent);
}

} // namespace

MessageHandlingError MessageHandler::fetchAndHandleMessages(LowLevel::IMessageService& service,
                                                            RoamingProfileTransactions& transactions,
                                                            const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    Util::ScopeGuard aborted([this] { report(MHS_Aborted); });
    MessageHandlingError result = HALMORA_ERROR(HEC_MessageHandlingError);
    const auto note = [&result](const HalmoraError& outcome) {
        if (outcome.code != HEC_NoError)
            result.setChild(outcome);
    };

    report(MHS_Started);
    std::deque<LowLevel::ServiceMessage> messages;
    if (const HalmoraErrorCode failure = service.getMessages(messages))
        return result.setChild(HALMORA_ERROR_FROM(failure));
    report(MHS_Fetched);

    const HalmoraErrorCode download = messages.empty() ? HEC_NoError : transactions.downloadAndMerge();
    note(HALMORA_ERROR_FROM(download));
    Waiting waiting;
    for (int index = 1; !messages.empty() && canSync.canSync(); ++index, messages.pop_front()) {
        progressSignal(MHS_Handling, static_cast<int>(messages.size()), index);
        const auto profile = transactions.profileOwner.writeLock();
        // A message whose acknowledgement failed comes again, and must not bring a declined invitation back.
        if (!profile->getHandledMessageIds().contains(messages.front().messageId))
            note(handleMessage(messages.front(), *profile, download == HEC_NoError, waiting));
    }
    if (waiting.count > 0)
        result.addParameter(waitingParameter, waiting.count);

    report(MHS_Sending);
    note(transactions.messageSendTransaction(service, canSync));
    aborted.active = false;
    report(MHS_Finished);
    return result;
}

HalmoraError MessageHandler::handleMessage(const LowLevel::ServiceMessage& message,
                                           ICA::ICARoamingProfile& profile, bool profileIsCurrent,
                                           Waiting& waiting)
{
    bool waits = false;
    HalmoraError outcome =
        outcomeOf([&] { return verifyAndProcess(message, profile, profileIsCurrent, waits); });
    if (outcome.code == HEC_NoError)
        return outcome;

    outcome.addParameter("message id", message.messageId);
    if (waits && waiting.mayTake(message.data.size())) {
        HALMORA_LOG(Warning, "A message isn't valid yet by this machine's clock, and waits: ", outcome);
        ++waiting.count;
        waiting.bytes += message.data.size();
        return outcome;
    }
    if (waits)
        HALMORA_LOG(Warning, "Too many messages wait already, so this one is refused.");
    HALMORA_LOG(Error, outcome);
    if (!maySucceedLater(outcome.code, profileIsCurrent))
        profile.markMessageHandled(message.messageId);
    return outcome;
}

} // namespace Halmora::Facade
