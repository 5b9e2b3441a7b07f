#pragma once

#include "Util/ASN1/ASNObjects.h"
#include "Util/Encryption/IKey.h"
#include "Util/NotificationTypes.h"
#include "Util/Uri.h"

#include <string>

namespace Halmora::HighLevel {

/// What a walk through the tree needs of one child.
struct ChildEntry {
    Uri uri;
    std::wstring name;
    FileType type = FileType::File;
};

/// What a directory keeps of one child, above all the child's keys: they are stored nowhere else. Name, Uri
/// and type come from whoever wrote the directory, and nothing here vouches for them.
struct SerializableMetadata : ASN1Object {
    /// Of a child that is made now, and has no keys yet.
    SerializableMetadata() = default;
    /// Of a group, which has no parent to wait for.
    explicit SerializableMetadata(Uri groupUri);
    /// A copy has keys of its own, and no extensions.
    SerializableMetadata(const SerializableMetadata& other);
    SerializableMetadata& operator=(const SerializableMetadata& other);

    ChildEntry toChildEntry() const { return {uri, name, type}; }

    /// Throws `HEC_SerializableSerUriHasNoFileIDWhileEncoding`.
    void DEREncode(BufferedTransformation& target) const override;
    /// What it accepts can be written again.
    void BERDecode(BufferedTransformation& source) override;

    std::wstring name;
    Uri uri;
    FileType type = FileType::File;
    std::int64_t creationTime = ASN1::currentTime();
    Util::KeyRing keys;
    ASN1::ExtensionList extensions;
    /// The newest key isn't in the cloud yet, so nobody else could read what it encrypts. Not stored.
    bool parentUploadPending = true;
};

/// For log records; empty for a value that is no enumerator.
std::wstring fileTypeName(FileType type);

} // namespace Halmora::HighLevel
