#pragma once

#include "Util/Bytes.h"

#include <cstdint>
#include <string>

namespace Halmora::HighLevel {

/// What is known of one version of a file's content. A plain value.
struct FileStats : ASN1Object {
    FileStats() = default;
    FileStats(std::int64_t time, std::uint32_t size, std::string digest);
    /// Throws `BERDecodeErr`.
    explicit FileStats(const SecByteBlock& stored);

    SecByteBlock toBytes() const;

    bool operator==(const FileStats& other) const;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    /// Of the last write, in seconds since 1970. Only a writable time can be stored: see Util/ASN1/Time.h.
    std::int64_t time = 0;
    std::uint32_t size = 0;
    /// SHA-512 of the content.
    std::string digest;
};

} // namespace Halmora::HighLevel
