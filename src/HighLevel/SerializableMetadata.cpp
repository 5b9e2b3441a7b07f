/*
 * Copies a child's entry and converts it to and from its stored record, keys included. Each copy
 * owns clones of the keys, and `parentUploadPending` is state in memory that the record doesn't
 * contain.
 */
#include "HighLevel/SerializableMetadata.h"

#include "Util/HalmoraError.h"

namespace Halmora::HighLevel {

SerializableMetadata::SerializableMetadata(Uri groupUri)
    : name(L"groupInfo"), uri(std::move(groupUri)), type(FileType::GroupInfo), parentUploadPending(false)
{}

SerializableMetadata::SerializableMetadata(const SerializableMetadata& other)
    : ASN1Object(other),
      name(other.name),
      uri(other.uri),
      type(other.type),
      creationTime(other.creationTime),
      keys(Util::cloneKeys(other.keys)),
      parentUploadPending(other.parentUploadPending)
{}

SerializableMetadata& SerializableMetadata::operator=(const SerializableMetadata& other)
{
    name = other.name;
    uri = other.uri;
    type = other.type;
    creationTime = other.creationTime;
    keys = Util::cloneKeys(other.keys);
    // The copy constructor doesn't take over the other's extensions either.
    extensions.clear();
    parentUploadPending = other.parentUploadPending;
    return *this;
}

void SerializableMetadata::DEREncode(BufferedTransformation& target) const
{
    // Checked before the first byte is written, so a refusal leaves no partial record in the
    // target.
    if (uri.fileID.empty())
        throw HALMORA_ERROR(HEC_SerializableSerUriHasNoFileIDWhileEncoding);

    // Passed to `encodeRecord` as one more field. Only the keys are written, without their map
    // versions, so on reading `addKey` has just the key itself to go by.
    const auto keyRing = [this](BufferedTransformation& record) {
        ASN1::encodeRecord(record, Tag::KeyRing, [this](BufferedTransformation& ring) {
            for (const auto& [version, key] : keys)
                key->DEREncode(ring);
        });
    };
    ASN1::encodeRecord(target, Tag::SerializableMetadata, name, uri, ASN1::EnumeratedField{type},
                       ASN1::TimeField{creationTime}, keyRing, extensions);
}

void SerializableMetadata::BERDecode(BufferedTransformation& source)
{
    const auto keyRing = [this](BufferedTransformation& record) {
        // Keys that the object held before would otherwise mix with the decoded ones.
        keys.clear();
        ASN1::decodeRecord(record, Tag::KeyRing, ASN1::untilEnd([this](BufferedTransformation& ring) {
                               Util::addKey(keys, Util::IKey::keyFromBER(ring));
                           }));
    };
    // The fields must stay in the order in which `DEREncode` writes them.
    ASN1::decodeRecord(source, Tag::SerializableMetadata, name, uri, ASN1::EnumeratedField{type},
                       ASN1::TimeField{creationTime}, keyRing, extensions);

    // One entry that can't be written again would make every later save of its directory fail.
    if (uri.fileID.empty())
        throw ASN1::BERDecodeErr("A child's Uri has no file id.");
    // Keys read from a stored entry are no longer waiting for the parent's upload, so
    // `getNewestKey` may hand them out.
    parentUploadPending = false;
}

std::wstring fileTypeName(FileType type)
{
    switch (type) {
    case FileType::File: return L"File";
    case FileType::Directory: return L"Directory";
    case FileType::GroupInfo: return L"GroupInfo";
    }
    // A value that matches none of the cases gives an empty name. Having no `default` lets
    // compilers warn when a new enumerator isn't handled.
    return {};
}

} // namespace Halmora::HighLevel
