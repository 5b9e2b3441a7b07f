// The input is the plain record of the roaming profile, of the local profile or of the version marker.

#include "LowLevel/VersionSentinel.h"
#include "Sync/SimpleLocalProfile.h"
#include "fuzz/Scene.h"
#include "fuzz/Target.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Fuzz {
namespace {

using Facade::RoamingProfile;

/// With something in each of its collections.
RoamingProfile busyProfile()
{
    const Exchanges& exchanges = Exchanges::instance();
    RoamingProfile profile = exchanges.aliceProfile;
    // The group that is looked up below has to be there once these are processed; `at` throws if
    // there is none.
    for (const ICA::MessageToBeSent& queued : exchanges.messages)
        require(receive(profile, queued.encodedMessage) == HEC_NoError, "an honest message is processed");

    profile.markMessageSent(exchanges.messages.front().getRecordKey());
    profile.setAdditionalData(L"name", toBytes("value"));
    const Uri group = profile.getGroupUris().at(0);
    // One task of each of two kinds, so that the seed shows both encodings.
    require(profile.addGroupInfoTask(std::make_unique<Facade::RemoveFromGroupTask>(group, L"a@b")) &&
                profile.addGroupInfoTask(std::make_unique<Facade::ChangeGroupPermissionTask>(
                    group, FilePermissionPair{L"c@d", FPT_Reader})),
            "tasks can be queued");
    return profile;
}

// Written field by field instead of from a profile object. The outer sequence holds the record,
// with a list of mounts and a list of named values, and then a list that gives a group its log
// path.
std::string localProfileRecord()
{
    const Uri group(L"kelvara:///share/group");
    const auto listOf = [](auto identifier, auto key, auto value) {
        // The copies are needed: this closure runs after `listOf` has returned and its parameters
        // are gone. `entries` may refer to `group`, as it runs while this function does.
        return [=](BufferedTransformation& record) {
            ASN1::encodeSequence(record, [&](BufferedTransformation& list) {
                ASN1::encodeRecord(list, identifier, key, value);
            });
        };
    };
    const auto entries = [&](BufferedTransformation& record) {
        ASN1::encodeRecord(record, Tag::LocalProfile,
                           listOf(Tag::MountEntry, group, std::wstring(L"/folder")),
                           listOf(ASN1::sequenceIdentifier, std::wstring(L"name"), toBytes("value")));
    };
    return derOf([&](BufferedTransformation& target) {
        ASN1::encodeSequence(target, entries, listOf(ASN1::sequenceIdentifier, group, std::wstring(L"log/")));
    });
}

// The results are dropped. What counts is that none of these calls fails on a profile that was
// accepted from a foreign record.
void listEverythingIn(const RoamingProfile& profile)
{
    profile.getCertificatePemChain();
    profile.getAdminDomainKeyRing().listDomains();
    profile.getAllPendingInvitees();
    profile.listShareRequests();
    for (const Uri& group : profile.getGroupUris())
        profile.getGroupApiStatus(group);
    for (const auto& [key, task] : profile.getGroupInfoTasks())
        task->taskKey();
}

// Each input goes to three readers in turn, whichever record it resembles. A reader that refuses
// it just returns, so the others still get their try.
class ProfileTarget final : public Target {
public:
    std::vector<std::string> seeds() const override
    {
        RoamingProfile uploaded = exchanges.aliceProfile;
        // The second seed is a profile after a commit, next to the busy one, which still has tasks
        // queued.
        uploaded.commitAll();
        return {exchanges.placeholders.abridge(derOf(busyProfile())),
                exchanges.placeholders.abridge(derOf(uploaded)), localProfileRecord(),
                derOf(LowLevel::VersionSentinel(directory.wide()))};
    }

    void run(std::string_view input) override
    {
        const SecByteBlock record = toBytes(exchanges.placeholders.expand(input));
        readRoamingProfile(record);
        readLocalProfile(record);
        readVersionMarker(record);
    }

private:
    void readRoamingProfile(const SecByteBlock& record) const
    {
        // A roaming profile also holds private keys and tasks, whose types are read from the
        // record and may be unknown.
        const Refusals refusals =
            messageRefusals() + Refusals{HEC_PrivKeySignPrivateKeyTypeUnknown,
                                         HEC_PrivKeyAgreePrivateKeyTypeUnknown, HEC_GroupInfoTaskTypeUnknown};
        RoamingProfile read;
        // After a refusal `read` may be half filled, so it isn't looked at any more.
        if (!accepts(refusals, [&] { ASN1::fromDer(record, read); }))
            return;
        requireStorable(read, RoamingProfile());
        listEverythingIn(read);

        // Merging runs in both directions, as between two devices: the foreign record goes into
        // Alice's profile, and the committed outcome goes back into the record. What comes out
        // must still be storable.
        RoamingProfile merged = exchanges.aliceProfile;
        merged.mergeFrom(read);
        merged.commitAll();
        read.mergeFrom(merged);
        requireStorable(read, RoamingProfile());
    }

    /// Only loading would open the mounts' folders.
    void readLocalProfile(const SecByteBlock& record)
    {
        if (accepts(textRefusals(), [&] { ASN1::fromDer(record, localProfile); }))
            requireStorable(localProfile, std::move(localProfile));
    }

    void readVersionMarker(const SecByteBlock& record) const
    {
        // A new marker for each input, so nothing is left over from the one before.
        LowLevel::VersionSentinel marker(directory.wide());
        if (accepts(textRefusals(), [&] { ASN1::fromDer(record, marker); }))
            requireStorable(marker, LowLevel::VersionSentinel(directory.wide()));
    }

    const Exchanges& exchanges = Exchanges::instance();
    // Must stay ahead of `localProfile`, which takes its path from here. Members are initialised
    // in the order of their declaration and destroyed in reverse, so the directory also outlives
    // the profile.
    const Testing::TempDir directory;
    Simple::SimpleLocalProfile localProfile{directory.wide(), toBytes("key"), toBytes("salt"), nullptr,
                                            nullptr};
};

} // namespace

std::unique_ptr<Target> makeProfileTarget()
{
    return std::make_unique<ProfileTarget>();
}

} // namespace Halmora::Fuzz
