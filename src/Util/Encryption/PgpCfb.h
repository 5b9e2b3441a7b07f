#pragma once

#include "Util/Bytes.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <algorithm>

// CFB in the manner of PGP: the initial vector is zero, and a random block is encrypted ahead of the data to
// do its job. There are no check octets and no resynchronisation.

namespace Halmora::Util::ASN1 {

/// What the two directions share. Nothing is held back between puts.
template <class Cipher, class Mode>
class PgpCfbFilter : public CryptoPP::Bufferless<CryptoPP::Filter> {
protected:
    static constexpr std::size_t blockSize = Cipher::BLOCKSIZE;

    PgpCfbFilter(const SecByteBlock& key, BufferedTransformation* attachment)
    {
        Detach(attachment);
        const byte zeroVector[blockSize] = {};
        mode.SetKeyWithIV(key, key.size(), zeroVector);
    }

    /// How many octets have passed through the cipher.
    std::uint64_t position() const { return processed; }

    /// Takes at most `runSize` octets. The result is valid until the next call.
    ByteView transform(ByteView input)
    {
        // Crypto++ takes its fast path only where the output's blocks are aligned in memory.
        byte* const output = buffer.data() + processed % blockSize;
        mode.ProcessData(output, input.data(), input.size());
        processed += input.size();
        return {output, input.size()};
    }

    void transformAndPass(ByteView input, int messageEnd, bool blocking)
    {
        while (!input.empty()) {
            const ByteView run = transform(input.first(std::min(input.size(), runSize)));
            AttachedTransformation()->Put(run.data(), run.size());
            input = input.subspan(run.size());
        }
        if (messageEnd)
            Output(0, nullptr, 0, messageEnd, blocking);
    }

private:
    static constexpr std::size_t runSize = 16 * 1024;

    Mode mode;
    CryptoPP::AlignedSecByteBlock buffer{runSize + blockSize};
    std::uint64_t processed = 0;
};

template <class Cipher>
class PGP_CFB_EncFilter : public PgpCfbFilter<Cipher, typename CryptoPP::CFB_Mode<Cipher>::Encryption> {
public:
    explicit PGP_CFB_EncFilter(const SecByteBlock& key, BufferedTransformation* attachment = nullptr)
        : PGP_CFB_EncFilter::PgpCfbFilter(key, attachment)
    {}

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override
    {
        if (this->position() == 0)
            this->transformAndPass(randomBytes(this->blockSize), 0, blocking);
        this->transformAndPass({data, length}, messageEnd, blocking);
        return 0;
    }
};

/// A ciphertext that ends inside the random block is a `BERDecodeErr`.
template <class Cipher>
class PGP_CFB_DecFilter : public PgpCfbFilter<Cipher, typename CryptoPP::CFB_Mode<Cipher>::Decryption> {
public:
    explicit PGP_CFB_DecFilter(const SecByteBlock& key, BufferedTransformation* attachment = nullptr)
        : PGP_CFB_DecFilter::PgpCfbFilter(key, attachment)
    {}

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override
    {
        ByteView input(data, length);
        if (!input.empty() && this->position() < this->blockSize) {
            const std::size_t random = std::min<std::size_t>(length, this->blockSize - this->position());
            this->transform(input.first(random));
            input = input.subspan(random);
        }
        if (messageEnd && this->position() < this->blockSize)
            throw CryptoPP::BERDecodeErr("The ciphertext is shorter than its random block!");
        this->transformAndPass(input, messageEnd, blocking);
        return 0;
    }
};

} // namespace Halmora::Util::ASN1
