#pragma once

#include "LowLevel/IMessageService.h"
#include "Util/CanSyncProvider.h"
#include "Util/HalmoraError.h"

#include <boost/signals2/signal.hpp>

#include <cstddef>

namespace Halmora::ICA {
class ICARoamingProfile;
}

namespace Halmora::Facade {

class RoamingProfileTransactions;

using MessageHandlingError = T_DerivedHalmoraError<HEC_MessageHandlingError>;

enum MessageHandlingState {
    MHS_Started = 0,
    MHS_Fetched = 2,
    /// Before each message.
    MHS_Handling = 3,
    MHS_Sending = 4,
    MHS_Finished = 6,
    /// In place of `MHS_Finished`, when the box couldn't be read or something was thrown.
    MHS_Aborted = 7
};

/// Works through the user's unread messages, and then sends the answers. Made for one run, on one thread.
class MessageHandler {
public:
    /// No message can stop the others. The result is `HEC_NoError`, or has the last failure as its one child.
    ///
    /// A message that fails is acknowledged like the others and never comes again. It stays unread only when
    /// a later run may do better: the profile couldn't be brought up to date, the sender's task has to wait,
    /// or this machine's clock has yet to reach the start of the message's validity. The count of the last
    /// is the result's parameter `waitingParameter`.
    MessageHandlingError fetchAndHandleMessages(LowLevel::IMessageService& service,
                                                RoamingProfileTransactions& transactions,
                                                const ICanSyncProvider& canSync);

    static constexpr const char* waitingParameter = "waiting messages";

    /// What the messages that stay unread because they aren't valid yet take of one fetch.
    struct Waiting {
        /// Senders choose when a message starts, so a box full of such messages would never drain, and each
        /// call would read them all again. Those beyond this are refused.
        static constexpr int maxCount = 16;
        static constexpr std::size_t maxBytes = std::size_t{4} << 20;

        bool mayTake(std::size_t messageBytes) const
        {
            return count < maxCount && messageBytes <= maxBytes - bytes;
        }

        int count = 0;
        std::size_t bytes = 0;
    };

    /// With `MHS_Handling`, `count` messages are left and the next is number `index`, from 1. Else both
    /// are 1.
    boost::signals2::signal<void(MessageHandlingState state, int count, int index)> progressSignal;

private:
    void report(MessageHandlingState state) const { progressSignal(state, 1, 1); }
    /// Counts a message that isn't valid yet in `waiting`, while it has room.
    static HalmoraError handleMessage(const LowLevel::ServiceMessage& message,
                                      ICA::ICARoamingProfile& profile, bool profileIsCurrent,
                                      Waiting& waiting);
};

} // namespace Halmora::Facade
