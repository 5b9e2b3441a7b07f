/*
 * Stores the objects of shares in memory, each with a version that grows by one when it is
 * overwritten and that callers give back through the ETag. Access is decided first, by
 * `getPermission` under `membersMutex`; objects and change log are then handled under
 * `objectsMutex`, and no call here holds both. Overwriting and deleting need the ETag of the
 * current version, and both add to one log, which `getChanges` reads from the position in the
 * caller's stamp.
 */
#include "LowLevel/Simulation/MemoryBlob.h"

#include "LowLevel/ILowLevelFileInfoBinder.h"
#include "Util/StringHelper.h"

#include <charconv>

namespace Halmora::LowLevel {
namespace {

/// Nothing for text that doesn't start with a number.
std::optional<std::uint32_t> readNumber(const std::wstring& text)
{
    // Leading digits are enough: `12abc` gives 12. An empty text, a leading minus sign or
    // 4294967296, which overflows 32 bits, gives nothing.
    const std::string digits = StringHelper::toUtf8Lossy(text);
    std::uint32_t number = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc())
        return std::nullopt;
    return number;
}

} // namespace

std::shared_ptr<MemoryBlob> MemoryBlob::instance()
{
    static const auto blob = std::make_shared<MemoryBlob>();
    return blob;
}

std::wstring MemoryBlob::createShare(const std::wstring& owner)
{
    std::wstring name;
    {
        const std::lock_guard lock(membersMutex);
        name = std::to_wstring(++lastShareNumber);
        memberLists[name] = {{owner, FPT_Owner}};
    }
    const std::lock_guard lock(objectsMutex);
    // The empty entry lets `getChanges` answer with an empty list for a new share, where an
    // unknown one gets nothing.
    objects.try_emplace(name);
    return name;
}

// A stranger and an unknown share both give FPT_None. The method locks for itself, so callers ask
// before they take `membersMutex`.
FilePermissionType MemoryBlob::getPermission(const std::wstring& user, const std::wstring& share) const
{
    const std::lock_guard lock(membersMutex);
    if (const auto members = memberLists.find(share); members != memberLists.end()) {
        for (const FilePermissionPair& member : members->second) {
            if (member.email == user)
                return member.permission;
        }
    }
    return FPT_None;
}

CloudErrorType MemoryBlob::setPermissions(const std::wstring& user, const std::wstring& share,
                                          std::vector<FilePermissionPair> members)
{
    if (getPermission(user, share) < FPT_Manager)
        return CloudErrorType::NoPermission;

    const std::lock_guard lock(membersMutex);
    // The list is replaced, not merged, so whoever isn't in `members` loses access, the caller
    // included.
    memberLists[share] = std::move(members);
    return CloudErrorType::NoError;
}

std::wstring MemoryBlob::nextObjectId()
{
    return std::to_wstring(++lastObjectId);
}

CloudErrorType MemoryBlob::store(std::wstring& newEtag, const std::wstring& user, const std::wstring& share,
                                 const std::wstring& objectId, std::string bytes,
                                 const std::wstring& lastKnownEtag)
{
    if (getPermission(user, share) < FPT_Editor)
        return CloudErrorType::AuthenticationError;

    const std::lock_guard lock(objectsMutex);
    auto& shareObjects = objects[share];
    std::uint32_t version = 1;
    if (const auto old = shareObjects.find(objectId); old != shareObjects.end()) {
        if (old->second.isDeleted())
            return CloudErrorType::UriDeleted;
        // With version 3 stored, an ETag that reads as 3 is accepted and the new version is 4.
        // Text without a number equals no version, so it ends in a conflict too.
        if (readNumber(lastKnownEtag) != old->second.version)
            return CloudErrorType::EtagConflict;
        version = old->second.version + 1;
    } else if (lastKnownEtag != invalidMarker) {
        // A new object must come with `invalidMarker`; another ETag claims a version that isn't
        // here.
        return CloudErrorType::UnknownError;
    }

    const MemoryObject& stored = shareObjects[objectId] = {version, std::move(bytes)};
    changeLog.push_back({share, objectId});
    newEtag = stored.etag();
    return CloudErrorType::NoError;
}

CloudErrorType MemoryBlob::load(std::string& bytes, std::wstring& etag, const std::wstring& user,
                                const std::wstring& share, const std::wstring& objectId) const
{
    if (getPermission(user, share) < FPT_Reader)
        return CloudErrorType::AuthenticationError;

    const std::lock_guard lock(objectsMutex);
    const auto shareObjects = objects.find(share);
    if (shareObjects == objects.end() || !shareObjects->second.contains(objectId))
        return CloudErrorType::UriNeverExisted;

    const MemoryObject& object = shareObjects->second.at(objectId);
    if (object.isDeleted())
        return CloudErrorType::UriDeleted;
    bytes = object.data;
    etag = object.etag();
    return CloudErrorType::NoError;
}

CloudErrorType MemoryBlob::remove(const std::wstring& user, const std::wstring& share,
                                  const std::wstring& objectId, const std::wstring& lastKnownEtag)
{
    if (getPermission(user, share) < FPT_Editor)
        return CloudErrorType::AuthenticationError;

    const std::lock_guard lock(objectsMutex);
    const auto [entry, wasUnknown] = objects[share].try_emplace(objectId);
    MemoryObject& object = entry->second;
    if (wasUnknown || readNumber(lastKnownEtag) != object.version)
        return object.isDeleted() ? CloudErrorType::UriDeleted : CloudErrorType::EtagConflict;

    changeLog.push_back({share, objectId});
    // The entry stays as a marker, so that `store` and `load` can answer UriDeleted and
    // `getChanges` still finds the object that its log entry names.
    object = {MemoryObject::deletedVersion, {}};
    return CloudErrorType::NoError;
}

std::optional<std::vector<MemoryBlob::Change>> MemoryBlob::getChanges(const std::wstring& share,
                                                                      std::wstring& stamp) const
{
    const std::lock_guard lock(objectsMutex);
    const auto shareObjects = objects.find(share);
    if (shareObjects == objects.end())
        return std::nullopt;

    std::vector<Change> changes;
    // The log is common to all shares. With 5 entries, stamp `3` reads entries 3 and 4 and comes
    // back as `5`. A stamp without a number reads from the start, and one past the end reads
    // nothing.
    for (std::size_t index = readNumber(stamp).value_or(0); index < changeLog.size(); ++index) {
        const LogEntry& entry = changeLog[index];
        // The ETag is the present one, not that of the logged change, so an object stored twice
        // since the stamp comes up twice with the same ETag.
        if (entry.share == share)
            changes.push_back({entry.objectId, shareObjects->second.at(entry.objectId).etag()});
    }
    stamp = std::to_wstring(changeLog.size());
    return changes;
}

} // namespace Halmora::LowLevel
