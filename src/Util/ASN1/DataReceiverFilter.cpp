/*
 * Feeds its input to a tree of receivers and passes on what the tree puts out, in batches, through
 * a transformation if one was inserted. A root has to be set before the first put. At a message
 * end the tree is told first, then the transformation, then the attachment.
 */
#include "Util/ASN1/DataReceiverFilter.h"

#include <cryptopp/asn.h>

namespace Halmora::Util::ASN1 {

DataReceiverFilter::DataReceiverFilter(BufferedTransformation* attachment)
    : output([this](ByteView run) {
          // Chosen at each release, so a transformation inserted midway takes all output released
          // from then on.
          BufferedTransformation& next = transformation ? *transformation : *AttachedTransformation();
          next.Put(run.data(), run.size());
      })
{
    Detach(attachment);
}

void DataReceiverFilter::insertTransformation(std::unique_ptr<CryptoPP::Filter> filter)
{
    // No signals pass: a decompressor would end the attachment's message with its own stream, ahead of the
    // MAC.
    filter->Attach(new CryptoPP::OutputProxy(*this, false));
    transformation = std::move(filter);
}

std::size_t DataReceiverFilter::Put2(const byte* data, std::size_t length, int messageEnd, bool blocking)
{
    if (!blocking)
        throw BlockingInputOnly("FilterWithBufferedInput");
    if (!root)
        throw CryptoPP::BERDecodeErr("The data receiver is not initialized!");

    // A complete root gets no more input. If it ends after 7 of 10 octets, 3 are returned as
    // unprocessed.
    const std::size_t consumed = length == 0 || root->isComplete() ? 0 : root->receive({data, length});
    output.release();

    if (messageEnd) {
        root->onEnd();
        // Ended ahead of the attachment, because it may still put out data that belongs to the
        // message.
        if (transformation)
            transformation->MessageEnd();
        Output(0, nullptr, 0, messageEnd, blocking);
    }
    return length - consumed;
}

} // namespace Halmora::Util::ASN1
