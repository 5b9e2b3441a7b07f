#pragma once

#include "LowLevel/ILowLevelFileInfoBinder.h"
#include "Util/Uri.h"

#include <cstdint>
#include <string>

namespace Halmora::HighLevel {

/// What the local log keeps of every cloud object: its place in the tree, and which version of it this
/// machine has. A plain value.
struct SerializableMemento : ASN1Object {
    /// Of an object that has never been transferred.
    SerializableMemento(Uri parent, Uri own);
    /// Throws `BERDecodeErr`.
    explicit SerializableMemento(const SecByteBlock& stored);

    SecByteBlock toBytes() const;

    /// Whether the last known ETag is that of a version, and not a marker.
    bool hasVersion() const { return lastKnownEtag != invalidMarker && lastKnownEtag != deletedMarker; }

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    Uri parentUri;
    Uri ownUri;
    /// Part of the stored form; nothing changes it.
    std::int32_t storedVersion = -1;
    /// Of the last successful transfer, else `invalidMarker` or `deletedMarker`.
    std::wstring lastKnownEtag = invalidMarker;
};

} // namespace Halmora::HighLevel
