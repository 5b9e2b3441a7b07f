#pragma once

#include "Util/Bytes.h"

#include <cstdint>

namespace Halmora::ICA {

/// The two times of a member's entry in a group, in seconds since 1970. A plain value.
struct Validity : ASN1Object {
    /// Both times are now.
    Validity();

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    std::int64_t notBefore;
    std::int64_t notAfter;
};

} // namespace Halmora::ICA
