#pragma once

#include "Util/Bytes.h"

#include <cryptopp/filters.h>

#include <cstdint>

// Writers of elements whose content is too long to be held. Each owns its attachment, as every Crypto++
// filter does, writes one element and fails with `DEREncodeErr`.

namespace Halmora::Util::ASN1 {

/// The length to give for content of any length.
inline constexpr std::int64_t indefiniteLength = -1;

/// Writes one element around the data that is put into it, and holds back less than one block.
class ASNGeneralDEREncoder : public CryptoPP::FilterWithBufferedInput {
public:
    ASNGeneralDEREncoder(byte classOctet, std::uint64_t number, std::int64_t length,
                         BufferedTransformation* attachment, std::size_t blockSize);

protected:
    bool isDefinite() const { return length >= 0; }

    /// Called once the identifier and the length have been written.
    virtual void beginContent() {}
    /// Any number of whole blocks.
    virtual void writeBlocks(ByteView blocks);
    /// Less than a block, and the last of the data.
    virtual void writeRemainder(ByteView remainder);

    const std::size_t blockSize;

private:
    void FirstPut(const byte*) final;
    void NextPutMultiple(const byte* data, std::size_t size) final;
    void LastPut(const byte* data, std::size_t size) final;

    const byte classOctet;
    const std::uint64_t number;
    const std::int64_t length;
    std::uint64_t contentCount = 0;
    bool ended = false;
};

/// Writes an OCTET STRING: with `universalConstructed` and `indefiniteLength` as a chunk for each block and a
/// last, possibly empty one; with `universalPrimitive` and the exact length as it is.
class ASNOctetStringBEREncoder : public ASNGeneralDEREncoder {
public:
    ASNOctetStringBEREncoder(byte classOctet, std::int64_t length, BufferedTransformation* attachment,
                             std::size_t blockSize);

private:
    void writeBlocks(ByteView blocks) override;
    void writeRemainder(ByteView remainder) override;

    /// What precedes every full chunk.
    SecByteBlock chunkHeader;
};

} // namespace Halmora::Util::ASN1
