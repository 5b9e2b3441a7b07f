#pragma once

#include "LowLevel/ILowLevelFileSystem.h"

// A store's streamed operations as single calls.

namespace Halmora::Testing {

/// What an operation told its binder, and what a download delivered.
struct StoreOutcome {
    HalmoraErrorCode error = HEC_NoError;
    std::wstring etag;
    std::string bytes;
    bool binderReleased = false;
};

/// A binder that reports into `outcome`, which must outlive it.
std::unique_ptr<LowLevel::ILowLevelFileInfoBinder>
binderFor(const Uri& uri, const std::wstring& lastKnownEtag, StoreOutcome& outcome);

StoreOutcome uploadTo(LowLevel::ILowLevelFileSystem& store, const Uri& uri, std::string_view bytes,
                      const std::wstring& lastKnownEtag = invalidMarker);
StoreOutcome downloadFrom(LowLevel::ILowLevelFileSystem& store, const Uri& uri,
                          const std::wstring& lastKnownEtag = invalidMarker);
StoreOutcome deleteFrom(LowLevel::ILowLevelFileSystem& store, const Uri& uri,
                        const std::wstring& lastKnownEtag);

/// Both throw when the store refuses.
Uri newShareIn(LowLevel::ILowLevelFileSystem& store);
Uri newObjectIn(LowLevel::ILowLevelFileSystem& store, const Uri& share);

} // namespace Halmora::Testing
