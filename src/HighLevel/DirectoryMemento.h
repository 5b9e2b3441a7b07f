#pragma once

#include "HighLevel/SerializableMetadata.h"

#include <map>

namespace Halmora::HighLevel {

/// The listing of one directory, with its children's keys. Every name in `byName` leads to an entry of
/// `byUri` that carries this name. Names are compared exactly.
struct DirectoryMemento : ASN1Object {
    DirectoryMemento() = default;
    /// Throws as `BERDecode` does.
    explicit DirectoryMemento(const SecByteBlock& stored);
    DirectoryMemento(DirectoryMemento&&) = default;
    DirectoryMemento& operator=(DirectoryMemento&&) = default;

    /// There is no implicit copy, because a listing may be huge.
    DirectoryMemento copy() const;
    SecByteBlock toBytes() const;

    /// Replaces an entry with the same Uri. An entry with the same name stays, but loses the name.
    void add(const SerializableMetadata& child);

    void DEREncode(BufferedTransformation& target) const override;
    /// After a failure the listing is unchanged.
    void BERDecode(BufferedTransformation& source) override;

    std::map<Uri, SerializableMetadata> byUri;
    std::map<std::wstring, Uri> byName;
};

} // namespace Halmora::HighLevel
