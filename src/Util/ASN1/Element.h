#pragma once

#include "Util/ASN1/Identifier.h"

#include <cryptopp/asn.h>
#include <cryptopp/queue.h>

#include <optional>

// The writer and the reader of one element. They replace Crypto++'s classes of the same names, which know no
// private tags. Most records are better served by the one-line forms of Record.h.

namespace Halmora::Util::ASN1 {

using CryptoPP::BERDecodeErr;

inline constexpr byte sequenceIdentifier = universalConstructed | byte{CryptoPP::SEQUENCE};
inline constexpr byte setIdentifier = universalConstructed | byte{CryptoPP::SET};

/// In place of a length: the content runs up to `endOfContentsOctets`.
inline constexpr byte indefiniteLengthOctet = 0x80;
inline constexpr byte endOfContentsOctets[] = {0, 0};

/// Collects an element's content, and writes it behind its identifier and definite length at `MessageEnd`.
/// The destructor does that too, but swallows failures.
class DERGeneralEncoder : public CryptoPP::ByteQueue {
public:
    DERGeneralEncoder(BufferedTransformation& target, byte identifier);
    DERGeneralEncoder(BufferedTransformation& target, Tag tag);
    DERGeneralEncoder(const DERGeneralEncoder&) = delete;
    ~DERGeneralEncoder() override;

    void MessageEnd();

private:
    BufferedTransformation& target;
    byte identifier;
    std::optional<Tag> privateTag;
    bool finished = false;
};

/// A view of one element's content in a source that holds the whole element. Every failure is a
/// `BERDecodeErr`. Only `MessageEnd` reports content that was left unread: the destructor swallows it.
class BERGeneralDecoder : public CryptoPP::Store {
public:
    /// Enters nothing yet, so that `optional` can be set before `Init` or `InitPrivate`.
    explicit BERGeneralDecoder(BufferedTransformation& source);
    BERGeneralDecoder(BufferedTransformation& source, byte identifier);
    BERGeneralDecoder(BufferedTransformation& source, Tag tag);
    BERGeneralDecoder(const BERGeneralDecoder&) = delete;
    ~BERGeneralDecoder() override;

    void Init(byte identifier);
    void InitPrivate(Tag tag);
    /// For an element that may not have an indefinite length.
    void requireDefiniteLength() const;
    /// Whether all of the content has been read.
    bool EndReached() const;
    /// Passes over the unread content. `SkipAll` would run past the end of an indefinite length.
    void SkipRest();
    void MessageEnd();

    CryptoPP::lword MaxRetrievable() const override;
    std::size_t TransferTo2(BufferedTransformation& target, CryptoPP::lword& byteCount,
                            const std::string& channel, bool blocking) override;
    std::size_t CopyRangeTo2(BufferedTransformation& target, CryptoPP::lword& begin, CryptoPP::lword end,
                             const std::string& channel, bool blocking) const override;

    /// When set, entering another element or none clears `present` and leaves the source as it is.
    bool optional = false;
    bool present = true;

private:
    void StoreInitialize(const CryptoPP::NameValuePairs&) override {}
    void readLength(bool constructed);

    BufferedTransformation& source;
    bool definiteLength = true;
    CryptoPP::lword remaining = 0;
    bool finished = false;
};

/// Takes the next element from the source, whole and exactly as it is written. Throws `BERDecodeErr` when it
/// is cut short.
SecByteBlock takeElement(BufferedTransformation& source);

/// A writer or reader whose identifier is fixed.
template <class Coder, byte Identifier>
class FixedCoder : public Coder {
public:
    explicit FixedCoder(BufferedTransformation& stream) : Coder(stream, Identifier) {}
    /// Not a copy: an element inside one of its own kind.
    explicit FixedCoder(FixedCoder& outer) : Coder(outer, Identifier) {}
};

using DERSequenceEncoder = FixedCoder<DERGeneralEncoder, sequenceIdentifier>;
using BERSequenceDecoder = FixedCoder<BERGeneralDecoder, sequenceIdentifier>;

/// The constructed, context-specific element [Number].
template <byte Number>
using DERExplicitEncoder = FixedCoder<DERGeneralEncoder, contextConstructed | Number>;
template <byte Number>
using BERExplicitDecoder = FixedCoder<BERGeneralDecoder, contextConstructed | Number>;

} // namespace Halmora::Util::ASN1
