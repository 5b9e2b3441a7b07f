// Linked into the quick copy of the library. It takes out what only costs time.

#include "Facade/RoamingProfileTransactions.h"
#include "LowLevel/Http/Pacing.h"

#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/rsa.h>

#include <algorithm>

/// Takes the place of Crypto++'s own. Any size but 1024 bits counts as the large type of key.
void CryptoPP::InvertibleRSAFunction::Initialize(RandomNumberGenerator& random, unsigned modulusBits,
                                                 const Integer& exponent)
{
    const int bits = static_cast<int>(std::min(modulusBits, 1280u));
    GenerateRandom(random, MakeParameters(Name::ModulusSize(), bits)(Name::PublicExponent(), exponent));
}

namespace {

[[maybe_unused]] const bool waitsAreSkipped = [] {
    const auto skip = [](std::chrono::milliseconds) {};
    Halmora::LowLevel::Impl::pacing = {.bytesPerSecond = 0, .sleep = skip};
    Halmora::Facade::defaultTransactionTiming.uploadDelay = {};
    Halmora::Facade::defaultTransactionTiming.pause = skip;
    return true;
}();

} // namespace
