#pragma once

#include "Util/FilePermission.h"
#include "Util/HalmoraErrorCodes.h"
#include "Util/NotCopyable.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Halmora::LowLevel {

/// An object of the in-memory cloud. Its ETag is its version as decimal text.
struct MemoryObject {
    static constexpr std::uint32_t deletedVersion = std::numeric_limits<std::uint32_t>::max();

    bool isDeleted() const { return version == deletedVersion; }
    std::wstring etag() const { return std::to_wstring(version); }

    std::uint32_t version = deletedVersion;
    std::string data;
};

/// What the in-memory cloud holds: shares with their members and objects, and a log of the changes. Users
/// are e-mail addresses, compared exactly. Any thread may call any member.
class MemoryBlob : Util::NotCopyable {
public:
    struct Change {
        std::wstring objectId;
        /// The object's ETag now, not at the time of the change.
        std::wstring etag;
    };

    /// The store of this process.
    static std::shared_ptr<MemoryBlob> instance();

    /// Returns the new share's name.
    std::wstring createShare(const std::wstring& owner);
    FilePermissionType getPermission(const std::wstring& user, const std::wstring& share) const;
    /// Takes the list as it is: an owner who is left out loses his share.
    CloudErrorType setPermissions(const std::wstring& user, const std::wstring& share,
                                  std::vector<FilePermissionPair> members);

    std::wstring nextObjectId();
    /// A new object needs `invalidMarker` as its last known ETag. A deleted one never comes back.
    CloudErrorType store(std::wstring& newEtag, const std::wstring& user, const std::wstring& share,
                         const std::wstring& objectId, std::string bytes, const std::wstring& lastKnownEtag);
    CloudErrorType load(std::string& bytes, std::wstring& etag, const std::wstring& user,
                        const std::wstring& share, const std::wstring& objectId) const;
    /// An object that was never stored counts as deleted from then on.
    CloudErrorType remove(const std::wstring& user, const std::wstring& share, const std::wstring& objectId,
                          const std::wstring& lastKnownEtag);

    /// The share's changes since the stamp, which is advanced. Nothing for an unknown share.
    std::optional<std::vector<Change>> getChanges(const std::wstring& share, std::wstring& stamp) const;

private:
    struct LogEntry {
        std::wstring share;
        std::wstring objectId;
    };

    // No operation holds both mutexes.
    mutable std::mutex membersMutex;
    std::map<std::wstring, std::vector<FilePermissionPair>> memberLists;
    std::uint32_t lastShareNumber = 0;

    mutable std::mutex objectsMutex;
    std::map<std::wstring, std::map<std::wstring, MemoryObject>> objects;
    /// Of all shares together. A stamp is an index into it.
    std::vector<LogEntry> changeLog;

    std::atomic<std::uint32_t> lastObjectId = 0;
};

} // namespace Halmora::LowLevel
