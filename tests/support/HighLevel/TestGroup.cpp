/*
 * Builds a group the way real users would: the owner creates and uploads it, then adds members,
 * who download it into `GroupInfo` objects of their own. Each user has his own log and store, and
 * `TestGroup::user` makes them on first use. Error codes from these steps become exceptions, so a
 * test never goes on with a half-made group.
 */
#include "support/HighLevel/TestGroup.h"

#include "HighLevel/AAM_RSA.h"
#include "support/LowLevel/Simulation.h"
#include "support/LowLevel/StoreCalls.h"

namespace Halmora::Testing {
namespace {

using HighLevel::GroupInfo;

void require(HalmoraErrorCode result)
{
    if (result != HEC_NoError)
        throw HALMORA_ERROR_FROM(result);
}

} // namespace

void GroupMember::startFrom(const Uri& groupUri)
{
    group = std::make_shared<GroupInfo>(credentials.certificate, groupUri, credentials.privateKey->clone(),
                                        log, store);
}

// Both `value()` calls throw if the log lacks the serializable or directory record, so the group
// must have been saved first. The old group stays alive until the new one is complete, and remains
// in place if that fails.
void GroupMember::restart()
{
    const Uri uri = group->getUriLocked();
    group = std::make_shared<GroupInfo>(credentials.certificate, log->loadSerializable(uri).value(),
                                        log->loadDirectory(uri).value(), log->loadGroup(uri),
                                        credentials.privateKey->clone(), log, store);
}

// The blob is made once, when the lambda is created, and its copies share it. Stores of one
// `TestGroup` therefore work on the same blob, and another `TestGroup` gets its own.
TestGroup::TestGroup()
    : TestGroup([blob = std::make_shared<LowLevel::MemoryBlob>()](const std::wstring& email) {
          return memoryStoreOf(email, blob);
      })
{}

TestGroup::TestGroup(Stores stores) : stores(std::move(stores))
{
    // The parameter `stores` has been moved from by now. `owner()` reaches the member of that name
    // instead.
    GroupMember& creator = owner();
    groupUri = newObjectIn(*creator.store, newShareIn(*creator.store));

    GroupStats stats;
    stats.groupName = L"Shared";
    stats.groupUri = groupUri;
    const ICA::Certificate& certificate = creator.credentials.certificate;
    creator.group = std::make_shared<GroupInfo>(
        certificate, groupUri, stats, std::make_unique<HighLevel::AAM_RSA>(certificate), creator.accounts(),
        creator.credentials.privateKey->clone(), creator.log, creator.store);
    require(creator.group->uploadNewGroupInfo_L(alwaysSync));
}

GroupMember& TestGroup::user(const std::wstring& email)
{
    // The check keeps `stores` from being called twice for an address. Map references survive
    // later insertions, so `add` can hold one while it asks for more users.
    if (!users.contains(email))
        users.emplace(email, GroupMember{email, testUser(email).agreement, stores(email)});
    return users.at(email);
}

GroupMember& TestGroup::add(const std::wstring& email, FilePermissionType permission)
{
    GroupMember& added = user(email);
    require(owner().group->addGroupMember(added.credentials.certificate, added.accounts(), permission,
                                          alwaysSync));

    // After adding Bob and then Carol, Bob's existing object downloads again, while Carol's first
    // starts from the Uri.
    for (const HighLevel::HalmoraUser& member : owner().group->getMembers()) {
        GroupMember& reader = user(member.email);
        if (!reader.group)
            reader.startFrom(groupUri);
        if (reader.group->downloadLocked(alwaysSync) == DownloadResult::Failed)
            throw HALMORA_ERROR_FROM(reader.group->getCloudError());
    }
    return added;
}

} // namespace Halmora::Testing
