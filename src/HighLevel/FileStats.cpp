/*
 * Compares the stats of file versions and converts them to and from a DER sequence of digest, size
 * and time, whose order encoding and decoding must share.
 */
#include "HighLevel/FileStats.h"

#include "Util/ASN1/Record.h"

namespace Halmora::HighLevel {

FileStats::FileStats(std::int64_t time, std::uint32_t size, std::string digest)
    : time(time), size(size), digest(std::move(digest))
{}

FileStats::FileStats(const SecByteBlock& stored)
{
    ASN1::fromDer(stored, *this);
}

SecByteBlock FileStats::toBytes() const
{
    return ASN1::toDer(*this);
}

bool FileStats::operator==(const FileStats& other) const
{
    // Equal content with another write time counts as different.
    return time == other.time && size == other.size && digest == other.digest;
}

void FileStats::DEREncode(BufferedTransformation& target) const
{
    // `toBytes` is qualified because the member of that name hides the free function.
    ASN1::encodeSequence(target, Halmora::toBytes(digest), size, ASN1::TimeField{time});
}

void FileStats::BERDecode(BufferedTransformation& source)
{
    SecByteBlock digestBytes;
    ASN1::decodeSequence(source, digestBytes, size, ASN1::TimeField{time});
    digest = asText(digestBytes);
}

} // namespace Halmora::HighLevel
