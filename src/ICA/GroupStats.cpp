/*
 * Stores and reads a group's name, Uri and version as one tagged record, and numbers each record
 * it reads with a local id that is not written.
 */
#include "ICA/GroupStats.h"

#include "Util/ASN1/ASNObjects.h"

#include <atomic>

namespace Halmora::Facade {

std::int32_t GroupStats::nextLocalId()
{
    static std::atomic<std::int32_t> lastLocalId = 0;
    return ++lastLocalId;
}

void GroupStats::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::GroupStats, groupName, groupUri, version);
}

void GroupStats::BERDecode(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::GroupStats);
    localId = nextLocalId();
    ASN1::decode(record, groupName, groupUri, version);
    // This check must come before ignoredRest, which would otherwise skip a critical extension
    // along with the harmless additions.
    ASN1::refuseCriticalExtensions(record, "A critical unknown extension found in Group Metadata.");
    ASN1::ignoredRest(record);
    record.MessageEnd();
}

} // namespace Halmora::Facade
