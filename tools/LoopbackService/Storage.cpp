/*
 * Keeps shares with their members and objects in memory and carries out the storage calls on them.
 * Calls on an existing share start with `open`, which finds it by the first part of the path and
 * checks the caller's permission. Uploads and deletions then go through `Share::change`, which
 * keeps the byte total, the stamps and the change list in step; quotas and `getChanges` depend on
 * that. A failed check throws a `Refusal` before anything is changed. There is no lock here, so
 * callers must take turns.
 */
#include "LoopbackService/Storage.h"

#include "LoopbackService/Crypto.h"

#include <algorithm>

namespace Halmora::Loopback {

namespace {

std::string shareName(const Request& request)
{
    // Without a slash, `find` gives `npos` and the whole text is the name: both "ab12" and
    // "ab12/x" give "ab12".
    return request.resource.substr(0, request.resource.find('/'));
}

std::string objectName(const Request& request)
{
    const std::size_t slash = request.resource.find('/');
    // Refuses "ab12" and "ab12/". Only the first slash separates, so "ab12/x/y" names the object
    // "x/y".
    if (slash == std::string::npos || slash + 1 == request.resource.size())
        throw Refusal("BadInput");
    return request.resource.substr(slash + 1);
}

} // namespace

Reply Storage::createShare(const Request& request)
{
    // With a limit of 100, a user with 99 shares gets one more and a user with 100 is refused.
    if (usageOf(request.user).shares >= quota.maxShares)
        throw Refusal("ContainerQuotaReached");
    const std::string name = toHex(randomBytes(8));
    shares[name] = {.owner = request.user, .members = {{request.user, Permission::Owner}}};
    return jsonReply(name);
}

Reply Storage::deleteShare(const Request& request)
{
    // Called for its checks alone; without it anybody could delete the share.
    open(request, Permission::Owner);
    shares.erase(shareName(request));
    return {};
}

Reply Storage::getPermissions(const Request& request)
{
    Json::Value list(Json::arrayValue);
    for (const auto& [email, permission] : open(request, Permission::Reader).members) {
        Json::Value& entry = list.append({});
        entry["Email"] = email;
        entry["Permission"] = static_cast<int>(permission);
    }
    return jsonReply(list);
}

Reply Storage::setPermission(const Request& request)
{
    Share& share = open(request, Permission::Manager);
    const Json::Value body = jsonBody(request);
    const std::string member = textMember(body, "Email");
    const auto wanted = static_cast<Permission>(intMember(body, "Permission"));
    // The number comes from the client, so the cast may yield a value that is no enumerator. The
    // range check also keeps ownership from being given away, and nobody can change the owner's
    // permission or their own.
    if (wanted < Permission::None || wanted >= Permission::Owner || sameAddress(member, share.owner) ||
        sameAddress(member, request.user))
        throw Refusal("BadInput");
    // The caller must rank above both the new permission and the present one. So a Manager can
    // neither appoint another Manager nor demote one.
    if (std::max(wanted, share.permissionOf(member)) >= share.permissionOf(request.user))
        throw Refusal("Forbidden");

    // No permission is stored as no entry, which `permissionOf` reads as `None` and
    // `getPermissions` doesn't list.
    if (wanted == Permission::None)
        share.members.erase(member);
    else
        share.members[member] = wanted;
    return {};
}

Reply Storage::uploadFile(const Request& request)
{
    Share& share = open(request, Permission::Editor);
    const std::string name = objectName(request);
    const std::string& etag = queryText(request, "etag");
    // A deleted object still has its entry, so its name doesn't count as new. Under `CreateOnly`,
    // an upload to it without an ETag ends in "FileDeleted".
    const bool creates = etag.empty() && !share.objects.contains(name);
    // The order matters: `liveObject` throws for a missing or deleted name, so it is asked only
    // when the upload neither creates nor is unconditional. An ETag for a name that never existed
    // gives "FileNotExists".
    if (!creates && !isUnconditional(etag) && share.liveObject(name).content.etag != etag)
        throw Refusal("EtagError");
    checkQuota(share, request);

    const Object& object = share.change(name, request.body);
    Json::Value result;
    result["ETag"] = object.content.etag;
    result["Version"] = object.version;
    return jsonReply(result);
}

Reply Storage::downloadFile(const Request& request)
{
    const Object& object = open(request, Permission::Reader).liveObject(objectName(request));
    return blobReply(object.content, queryText(request, "etag"));
}

Reply Storage::deleteFile(const Request& request)
{
    Share& share = open(request, Permission::Editor);
    const std::string name = objectName(request);
    const std::string& etag = queryText(request, "etag");
    // `liveObject` comes first, so even an unconditional deletion is refused when there is nothing
    // to delete.
    if (share.liveObject(name).content.etag != etag && !isUnconditional(etag))
        throw Refusal("EtagError");
    share.change(name, std::nullopt);
    return {};
}

Reply Storage::getChanges(const Request& request)
{
    const Share& share = open(request, Permission::Reader);
    const std::uint64_t since = queryNumber(request, "lastchangestamp");

    Json::Value list;
    list["LastChangestamp"] = share.lastStamp;
    // These are the caller's own figures, even when the share belongs to somebody else.
    list["AccountInfo"] = accountInfo(request.user);
    Json::Value& files = list["ChangedFiles"] = Json::arrayValue;
    // `upper_bound` leaves out the stamp that the client already has: with changes at 3, 5 and 6,
    // asking since 3 lists 5 and 6. An object changed several times appears once, at its latest
    // stamp.
    for (auto change = share.changes.upper_bound(since); change != share.changes.end(); ++change) {
        // Always finds the object, since deletion keeps the entry in `objects`. Deleted objects
        // are therefore listed too.
        const Object& object = share.objects.at(change->second);
        Json::Value& file = files.append({});
        file["ShareName"] = shareName(request);
        file["FileName"] = change->second;
        file["ETag"] = object.content.etag;
        file["Version"] = object.version;
    }
    return jsonReply(list);
}

Reply Storage::getAccountInfo(const Request& request)
{
    return jsonReply(accountInfo(request.user));
}

void Storage::addStoredTo(std::map<std::string, std::string>& stored) const
{
    for (const auto& [name, share] : shares) {
        const std::string prefix = "objects/" + name + "/";
        for (const auto& [id, object] : share.objects) {
            if (!object.deleted)
                stored[prefix + id] = object.content.bytes;
        }
    }
}

Storage::Permission Storage::Share::permissionOf(const std::string& user) const
{
    return members.contains(user) ? members.at(user) : Permission::None;
}

const Storage::Object& Storage::Share::liveObject(const std::string& name) const
{
    const auto found = objects.find(name);
    // Clients can tell a name that was never used from one whose object was deleted.
    if (found == objects.end())
        throw Refusal("FileNotExists");
    if (found->second.deleted)
        throw Refusal("FileDeleted");
    return found->second;
}

const Storage::Object& Storage::Share::change(const std::string& name, std::optional<std::string> newBytes)
{
    // A new name gets an empty object here, so the subtraction below takes nothing away.
    Object& object = objects[name];
    // The old size and stamp must go before they are overwritten. Replacing 300 bytes with 120 in
    // a share of 1000 gives 700, then 820.
    bytes -= std::ssize(object.content.bytes);
    // Leaves each name at most one entry: an object at stamp 4, changed when `lastStamp` is 9,
    // moves to 10.
    changes.erase(object.stamp);

    object.deleted = !newBytes;
    // A deletion also gets a new ETag, version and stamp, and its empty content frees the bytes.
    object.content = {std::move(newBytes).value_or(""), newEtag()};
    ++object.version;
    object.stamp = ++lastStamp;

    bytes += std::ssize(object.content.bytes);
    changes[object.stamp] = name;
    return object;
}

Storage::Share& Storage::open(const Request& request, Permission needed)
{
    const auto found = shares.find(shareName(request));
    if (found == shares.end())
        throw Refusal("ContainerNotExists");
    if (found->second.permissionOf(request.user) < needed)
        throw Refusal("Forbidden");
    // The reference points into `shares` and is good until the share is erased.
    return found->second;
}

bool Storage::isUnconditional(const std::string& etag) const
{
    return etag.empty() && emptyEtag == EmptyEtag::NoCondition;
}

/// An upload that adds nothing always passes, so that an account over its quota can shrink.
void Storage::checkQuota(const Share& share, const Request& upload) const
{
    std::int64_t growth = std::ssize(upload.body);
    // Only the difference counts: 500 bytes over an object of 300 grow the share by 200. A deleted
    // object holds no bytes, so uploading over it counts in full.
    if (const auto replaced = share.objects.find(objectName(upload)); replaced != share.objects.end())
        growth -= std::ssize(replaced->second.content.bytes);
    // The owner's usage decides, whoever uploads. With a limit of 1000 and 900 in use, 100 more
    // bytes pass and 101 are refused. Only the owner is told that the bytes ran out; others get
    // the error for the share.
    if (growth > 0 && usageOf(share.owner).bytes + growth > quota.maxBytes)
        throw Refusal(upload.user == share.owner ? "BytesQuotaReached" : "ContainerQuotaReached");
}

Storage::Usage Storage::usageOf(const std::string& user) const
{
    Usage usage;
    for (const auto& [name, share] : shares) {
        // Shares in which the user is merely a member don't count. `share.bytes` is a running
        // total, so no objects need to be visited.
        if (share.owner == user) {
            usage.bytes += share.bytes;
            ++usage.shares;
        }
    }
    return usage;
}

Json::Value Storage::accountInfo(const std::string& user) const
{
    const Usage usage = usageOf(user);
    Json::Value info;
    info["ActualBytes"] = usage.bytes;
    info["MaxBytes"] = quota.maxBytes;
    info["ActualShares"] = usage.shares;
    info["MaxShares"] = quota.maxShares;
    return info;
}

} // namespace Halmora::Loopback
