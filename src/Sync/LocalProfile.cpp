#include "Sync/LocalProfile.h"

#include "Util/ASN1/Record.h"
#include "Util/Logging.h"

#include <boost/thread/thread_only.hpp>

namespace Halmora::Facade {

using ASN1::BERGeneralDecoder;

std::optional<std::wstring> LocalProfile::getMountPath(const Uri& group) const
{
    const std::shared_lock lock(profileLock);
    const auto mount = mounts.find(group);
    return mount == mounts.end() ? std::nullopt : std::optional(mount->second.localPath);
}

std::map<Uri, std::wstring> LocalProfile::getMountPaths() const
{
    const std::shared_lock lock(profileLock);
    std::map<Uri, std::wstring> paths;
    for (const auto& [group, mount] : mounts)
        paths[group] = mount.localPath;
    return paths;
}

std::map<Uri, CaskelLocalState> LocalProfile::getMountStates() const
{
    std::map<Uri, CaskelLocalState> states;
    for (const auto& [group, path] : getMountPaths())
        states[group] = getGroupState(group);
    return states;
}

SecByteBlock LocalProfile::getAdditionalData(const std::wstring& key) const
{
    const std::shared_lock lock(additionalDataLock);
    const auto entry = additionalData.find(key);
    return entry == additionalData.end() ? SecByteBlock() : entry->second;
}

void LocalProfile::setAdditionalData(const std::wstring& key, const SecByteBlock& value)
{
    // A key that can't be written would make every later save fail.
    StringHelper::toUtf8(key);
    const std::lock_guard lock(additionalDataLock);
    additionalData[key] = value;
}

void LocalProfile::deleteAdditionalData(const std::wstring& key)
{
    const std::lock_guard lock(additionalDataLock);
    additionalData.erase(key);
}

LocalProfile::Change::Change(LocalProfile& profile) : profile(profile)
{
    profile.profileLock.lock();
}

LocalProfile::Change::~Change()
{
    const bool hasNews = !profile.announcements.empty();
    profile.profileLock.unlock();
    if (hasNews)
        profile.emitAnnouncements();
}

void LocalProfile::announce(const Uri& group, CaskelLocalState state)
{
    announcements.emplace_back(group, state);
}

void LocalProfile::emitAnnouncements() noexcept
{
    // It runs as a change ends, and can't pass an interruption on: a call from a listener isn't interrupted,
    // and the interruption waits for the next interruption point.
    const boost::this_thread::disable_interruption uninterrupted;
    const std::lock_guard turn(emitting);
    for (;;) {
        std::unique_lock lock(profileLock);
        if (announcements.empty())
            return;
        const auto next = std::move(announcements.front());
        announcements.pop_front();
        lock.unlock();

        try {
            groupStateSignal(next.first, next.second);
        } catch (...) {
            HALMORA_LOG(Error, HALMORA_CURRENT_ERROR());
        }
    }
}

void LocalProfile::beginMount(const Uri& group, const std::wstring& localPath)
{
    mounts[group] = {localPath, CaskelLocalState::Mounting};
    announce(group, CaskelLocalState::Mounting);
}

void LocalProfile::completeMount(const Uri& group)
{
    mounts.at(group).state = CaskelLocalState::Idle;
    announce(group, CaskelLocalState::Idle);
}

bool LocalProfile::beginUnmount(const Uri& group)
{
    const auto mount = mounts.find(group);
    if (mount == mounts.end())
        return false;
    mount->second.state = CaskelLocalState::Unmounting;
    announce(group, CaskelLocalState::Unmounting);
    return true;
}

void LocalProfile::removeMountEntry(const Uri& group)
{
    if (mounts.erase(group) != 0)
        announce(group, CaskelLocalState::NotMounted);
}

void LocalProfile::restoreMounted(const Uri& group)
{
    const auto mount = mounts.find(group);
    if (mount != mounts.end() && mount->second.state != CaskelLocalState::Idle)
        completeMount(group);
}

void LocalProfile::encodeEntries(BufferedTransformation& target) const
{
    const auto mountEntries = [&](BufferedTransformation& list) {
        for (const auto& [group, mount] : mounts) {
            // A mount is listed once it stands and until it ends: a mount or unmount saves at that point
            // itself, and undoes the change in memory when the save fails.
            if (mount.state != CaskelLocalState::Mounting && mount.state != CaskelLocalState::Unmounting)
                ASN1::encodeRecord(list, Tag::MountEntry, group, mount.localPath);
        }
    };
    const auto dataEntries = [&](BufferedTransformation& list) {
        const std::shared_lock lock(additionalDataLock);
        for (const auto& [key, value] : additionalData)
            ASN1::encodeSequence(list, key, value);
    };
    ASN1::encodeRecord(target, Tag::LocalProfile, [&](BufferedTransformation& record) {
        ASN1::encodeSequence(record, mountEntries);
        ASN1::encodeSequence(record, dataEntries);
    });
}

void LocalProfile::decodeEntries(BufferedTransformation& source, MountMap& mounts, AdditionalDataMap& data)
{
    const auto mountEntry = [&](BERGeneralDecoder& list) {
        Uri group;
        std::wstring localPath;
        ASN1::decodeRecord(list, Tag::MountEntry, group, localPath, ASN1::ignoredRest);
        mounts[group] = {std::move(localPath), CaskelLocalState::Idle};
    };
    const auto dataEntry = [&](BERGeneralDecoder& list) {
        std::wstring key;
        SecByteBlock value;
        ASN1::decodeSequence(list, key, value);
        data[key] = value;
    };
    ASN1::decodeRecord(source, Tag::LocalProfile, [&](BERGeneralDecoder& record) {
        ASN1::decodeSequence(record, ASN1::untilEnd(mountEntry));
        ASN1::decodeSequence(record, ASN1::untilEnd(dataEntry));
    });
}

void LocalProfile::replaceEntries(MountMap newMounts, AdditionalDataMap data)
{
    mounts = std::move(newMounts);
    const std::lock_guard lock(additionalDataLock);
    additionalData = std::move(data);
}

} // namespace Halmora::Facade
