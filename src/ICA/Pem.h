#pragma once

#include "Util/Bytes.h"

namespace Halmora::ICA {

/// How one kind of DER data is written as PEM text.
struct PemArmour {
    SecByteBlock wrap(const SecByteBlock& der) const;
    /// The data of the first block of this kind in the text. Throws `BERDecodeErr` when there is none.
    SecByteBlock unwrap(const SecByteBlock& text) const;

    std::string_view label;
    int lineLength;
};

inline constexpr PemArmour certificateArmour{"CERTIFICATE", 72};
inline constexpr PemArmour publicKeyArmour{"PUBLIC KEY", 64};
inline constexpr PemArmour rsaPrivateKeyArmour{"RSA PRIVATE KEY", 64};

} // namespace Halmora::ICA
