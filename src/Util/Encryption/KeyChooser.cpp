/*
 * Finds the key of exactly the version asked for, with no fallback to another.
 */
#include "Util/Encryption/KeyChooser.h"

#include "Util/Logging.h"

namespace Halmora::Util::ASN1 {

const IKey& KeyChooser::chooseKey(std::uint32_t version) const
{
    const auto found = keys.find(version);
    if (found == keys.end()) {
        const auto error = HALMORA_ERROR(HEC_KeysOutOfDateError);
        HALMORA_LOG(Error, error);
        throw error;
    }
    // The chooser's ring keeps ownership, so the reference mustn't outlive it.
    return *found->second;
}

} // namespace Halmora::Util::ASN1
