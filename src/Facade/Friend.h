#pragma once

#include "ICA/Certificate.h"

#include <string>

namespace Halmora::Facade {

/// Someone with whom the user has completed an invitation exchange. A plain value.
struct Friend : ASN1Object {
    Friend() = default;
    Friend(std::wstring email, ICA::Certificate certificate, const SecByteBlock& firstBytes,
           const SecByteBlock& secondBytes);

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    std::wstring email;
    ICA::Certificate certificate;
    /// The keys that the exchange agreed on: the one for sending, and the one for receiving.
    SecByteBlock firstBytes;
    SecByteBlock secondBytes;
};

} // namespace Halmora::Facade
