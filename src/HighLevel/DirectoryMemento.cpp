/*
 * Stores a directory's children by Uri only; decoding passes each one through `add`, which
 * rebuilds the index by name.
 */
#include "HighLevel/DirectoryMemento.h"

namespace Halmora::HighLevel {

DirectoryMemento::DirectoryMemento(const SecByteBlock& stored)
{
    ASN1::fromDer(stored, *this);
}

DirectoryMemento DirectoryMemento::copy() const
{
    DirectoryMemento other;
    other.byUri = byUri;
    other.byName = byName;
    return other;
}

SecByteBlock DirectoryMemento::toBytes() const
{
    return ASN1::toDer(*this);
}

void DirectoryMemento::add(const SerializableMetadata& child)
{
    const auto [entry, isNew] = byUri.try_emplace(child.uri, child);
    if (!isNew) {
        // The replaced entry's name goes only if it still leads here. After A and then B were
        // added as "x", renaming A to "y" must leave "x" to B.
        const auto oldName = byName.find(entry->second.name);
        if (oldName != byName.end() && oldName->second == child.uri)
            byName.erase(oldName);
        entry->second = child;
    }
    byName[child.name] = child.uri;
}

void DirectoryMemento::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeRecord(target, Tag::DirectoryMemento, [this](BufferedTransformation& list) {
        // Goes in Uri order, so of two entries with one name the greater Uri has it after
        // decoding.
        for (const auto& [uri, child] : byUri)
            child.DEREncode(list);
    });
}

void DirectoryMemento::BERDecode(BufferedTransformation& source)
{
    DirectoryMemento decoded;
    ASN1::decodeRecord(source, Tag::DirectoryMemento, ASN1::untilEnd([&](BufferedTransformation& list) {
                           decoded.add(ASN1::decodeAs<SerializableMetadata>(list));
                       }));
    *this = std::move(decoded);
}

} // namespace Halmora::HighLevel
