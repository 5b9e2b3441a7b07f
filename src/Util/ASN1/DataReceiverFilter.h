#pragma once

#include "Util/ASN1/Batcher.h"
#include "Util/ASN1/DataReceiver.h"

#include <cryptopp/filters.h>

#include <memory>

namespace Halmora::Util::ASN1 {

/// Feeds a receiver tree with what is put into it, and passes the tree's output to the attachment.
///
/// Only the message end tells that the element was whole. Octets behind the element are refused, and a
/// Crypto++ source whose octets are refused stops without a message end: send it yourself before you rely on
/// the output.
class DataReceiverFilter : public CryptoPP::Bufferless<CryptoPP::Filter>, public IAttachmentProvider {
public:
    explicit DataReceiverFilter(BufferedTransformation* attachment = nullptr);

    /// Makes the root of the tree, which this filter owns.
    template <class Root, class... Arguments>
    Root& makeRoot(Arguments&&... arguments)
    {
        root = std::make_unique<Root>(std::forward<Arguments>(arguments)...);
        return static_cast<Root&>(*root);
    }

    /// Sends the tree's output through this filter on its way to the attachment. For use before the first
    /// output.
    void insertTransformation(std::unique_ptr<CryptoPP::Filter> filter);

    BufferedTransformation& getAttachment() override { return output; }

    /// Returns the number of octets that lie behind the element.
    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override;

private:
    std::unique_ptr<IDataReceiver> root;
    Batcher output;
    std::unique_ptr<CryptoPP::Filter> transformation;
};

} // namespace Halmora::Util::ASN1
