#pragma once

#include <cryptopp/filters.h>

#include <memory>

namespace Halmora::Util {

/// A hash filter that owns its hash or MAC. It writes the digest to the attachment at the message end.
class StoredHashFilter : public CryptoPP::HashFilter {
public:
    explicit StoredHashFilter(std::unique_ptr<CryptoPP::HashTransformation> hash,
                              CryptoPP::BufferedTransformation* attachment = nullptr)
        : HashFilter(*hash, attachment), hash(std::move(hash))
    {}

private:
    std::unique_ptr<CryptoPP::HashTransformation> hash;
};

} // namespace Halmora::Util
