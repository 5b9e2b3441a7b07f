#pragma once

#include "Facade/RoamingProfile.h"
#include "fuzz/Placeholders.h"
#include "support/ICA/TestUsers.h"

// Alice is the user whose client is under test. Mallory has an account, a trusted certificate and every key
// that Alice would share with him, and sends whatever he likes.

namespace Halmora::Fuzz {

const Testing::TestUser& alice();
const Testing::TestUser& mallory();

/// For the certificates and the private keys of both, and for the certificates above theirs.
Placeholders userPlaceholders();

/// Alice has invited Mallory to one Caskel, and has accepted his invitation to another.
struct Exchanges {
    static const Exchanges& instance();

    Facade::RoamingProfile aliceProfile;
    /// What Mallory would send her next if he were honest: a new invitation, and the answers that she awaits.
    std::vector<ICA::MessageToBeSent> messages;
    /// Those of the users, and those for the ids, secrets and dates of the exchanges.
    Placeholders placeholders;
};

/// Lets the profile verify and process an envelope from the service.
HalmoraErrorCode receive(Facade::RoamingProfile& profile, const SecByteBlock& envelope);

} // namespace Halmora::Fuzz
