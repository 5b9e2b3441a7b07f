#pragma once

#include "LoopbackService/Address.h"
#include "LoopbackService/Wire.h"

#include <cstdint>
#include <map>
#include <string>

namespace Halmora::Loopback {

/// The shares with their members and objects. Members that take a request are the calls of the same name.
class Storage {
public:
    Reply createShare(const Request& request);
    Reply deleteShare(const Request& request);
    Reply getPermissions(const Request& request);
    Reply setPermission(const Request& request);
    Reply uploadFile(const Request& request);
    Reply downloadFile(const Request& request);
    Reply deleteFile(const Request& request);
    Reply getChanges(const Request& request);
    Reply getAccountInfo(const Request& request);

    void addStoredTo(std::map<std::string, std::string>& stored) const;

    EmptyEtag emptyEtag = EmptyEtag::CreateOnly;
    Quota quota;

private:
    enum class Permission {
        None,
        Reader,
        Editor,
        Manager,
        Owner
    };

    /// A deleted object stays, without its bytes, so that it can be told from one that never existed.
    struct Object {
        Blob content;
        bool deleted = false;
        std::int64_t version = 0;
        std::uint64_t stamp = 0;
    };

    struct Share {
        std::string owner;
        ByAddress<Permission> members;
        std::map<std::string, Object> objects;
        /// The name of each object under the stamp of its last change.
        std::map<std::uint64_t, std::string> changes;
        std::uint64_t lastStamp = 0;
        std::int64_t bytes = 0;

        Permission permissionOf(const std::string& user) const;
        /// Refuses unless the object is there and not deleted.
        const Object& liveObject(const std::string& name) const;
        /// Replaces the object's bytes, or deletes it when there are none.
        const Object& change(const std::string& name, std::optional<std::string> newBytes);
    };

    struct Usage {
        std::int64_t bytes = 0;
        std::int64_t shares = 0;
    };

    Share& open(const Request& request, Permission needed);
    bool isUnconditional(const std::string& etag) const;
    void checkQuota(const Share& share, const Request& upload) const;
    Usage usageOf(const std::string& user) const;
    Json::Value accountInfo(const std::string& user) const;

    std::map<std::string, Share> shares;
};

} // namespace Halmora::Loopback
