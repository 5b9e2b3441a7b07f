#pragma once

#include "Util/Encryption/IKey.h"

namespace Halmora::Util::ASN1 {

/// The keys from which a packet reader takes the one that its packet names. The constructors convert, so a
/// reader can be given a ring or a single key.
class KeyChooser {
public:
    KeyChooser(KeyRing&& keys) : keys(std::move(keys)) {}
    KeyChooser(const IKey& key) { addKey(keys, key.clone()); }

    /// Logs and throws `HEC_KeysOutOfDateError` when there is no key of that version.
    const IKey& chooseKey(std::uint32_t version) const;

private:
    KeyRing keys;
};

} // namespace Halmora::Util::ASN1
