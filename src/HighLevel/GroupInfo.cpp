// A group's record, state and transfer. Its members are in GroupInfoMembers.cpp.

#include "HighLevel/GroupInfo.h"

#include "HighLevel/GroupInfoState.h"
#include "HighLevel/ILocalLog.h"
#include "Util/ASN1/ByteStreams.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/Logging.h"

#include <algorithm>

namespace Halmora::HighLevel {
namespace {

constexpr int firstUploadAttempts = 3;

std::unique_ptr<GroupInfoMemento> mementoKnowingOnly(const Uri& groupUri)
{
    auto memento = std::make_unique<GroupInfoMemento>();
    memento->stats.groupUri = groupUri;
    return memento;
}

/// Any writer can name the root, and everything else is stored beside it. Elsewhere the Caskel's files would
/// be out of the owner's reach, and in the group's own place the root's listing would replace the group's.
bool isRootOf(const Uri& group, const Uri& root)
{
    return root != group && Uri(root.scheme, root.authority, root.path, group.fileID) == group;
}

/// The one member with the owner's level, or null when there is none or more than one.
const UserIdentityEntry* soleOwnerOf(const GroupInfoMemento& group)
{
    const UserIdentityEntry* owner = nullptr;
    for (const auto& [email, member] : group.memberEntries) {
        if (member.getPermission() != FPT_Owner)
            continue;
        if (owner)
            return nullptr;
        owner = &member;
    }
    return owner;
}

/// Any writer can edit the members' entries. A record that made him owner would have us grant him the owner's
/// rights at the store, and refuse to remove him.
bool keepsTheOwner(const GroupInfoMemento& known, const GroupInfoMemento& downloaded)
{
    const UserIdentityEntry* owner = soleOwnerOf(downloaded);
    const UserIdentityEntry* knownOwner = soleOwnerOf(known);
    return owner && (!knownOwner ||
                     (owner->email == knownOwner->email &&
                      ICA::certificateId(owner->certificate) == ICA::certificateId(knownOwner->certificate)));
}

/// Why no member's client would have written the downloaded record, or null. Any writer can make one, and the
/// group key would then go on reaching him after his removal.
const char* refusalOf(const GroupInfoMemento& known, const GroupInfoMemento& downloaded)
{
    if (!keepsTheOwner(known, downloaded))
        return "The group names another owner, or not one.";
    // A removal raises the version, and the root's key has to become newer than the keys that he has read.
    if (downloaded.stats.version < known.stats.version)
        return "The group's version is below the one known here.";
    // Else the module would keep his certificate, or his key, for a member whom his removal leaves in.
    for (const auto& [email, member] : downloaded.memberEntries) {
        if (StringHelper::toLowerTrimmed(member.certificate.getEmail()) !=
            StringHelper::toLowerTrimmed(email))
            return "A member's entry holds the certificate of another address.";
        if (downloaded.agreementModule->holdsAnotherKeyFor(member.certificate))
            return "The agreement module holds another key for a member than his certificate's.";
    }
    return nullptr;
}

/// More member changes than a Caskel sees between two of a member's downloads of its record, and few enough
/// that over two to the sixteenth downloads would pass before a writer who raises the version by as much at
/// each one reached the highest.
constexpr std::uint64_t maxVersionLeap = std::uint64_t{1} << 16;

/// What the next member change goes above: the version, or the top folder's newest key.
std::uint64_t versionToPass(const GroupInfoMemento& group, const DirectoryMemento& children,
                            const std::wstring& rootName)
{
    std::uint64_t highest = group.stats.version;
    if (const auto root = children.byName.find(rootName); root != children.byName.end()) {
        if (const auto entry = children.byUri.find(root->second);
            entry != children.byUri.end() && !entry->second.keys.empty())
            highest = std::max<std::uint64_t>(highest, entry->second.keys.rbegin()->first);
    }
    return highest;
}

/// A member change raises the version by one above the record's version and its top folder's newest key.
/// A writer who raised either to the highest would have every later change fail, his removal included.
bool leapsBeyondMemberChanges(std::uint64_t known, std::uint64_t downloaded)
{
    return downloaded > known + maxVersionLeap;
}

/// Leads to the target without owning it or ending its message.
BufferedTransformation* dataInto(BufferedTransformation& target)
{
    return new CryptoPP::Redirector(target, CryptoPP::Redirector::DATA_ONLY);
}

} // namespace

GroupInfo::GroupInfo(ICA::Certificate ownCertificate, const SerializableMemento& memento,
                     DirectoryMemento children, std::unique_ptr<GroupInfoMemento> groupMemento,
                     std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey,
                     std::shared_ptr<ILocalLog> localLog,
                     std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : DirectoryKeyLockBox(memento, std::move(children), SerializableMetadata(memento.ownUri), {},
                          std::move(localLog), std::move(cloudFileSystem)),
      groupMemento(std::move(groupMemento)),
      ownCertificate(std::move(ownCertificate)),
      ownAgreementKey(std::move(ownAgreementKey)),
      stateOwner(std::make_unique<GroupInfoStateRecord>())
{
    repairGroupStatsGroupUri(this->groupMemento->stats);
    noteMembers();
}

GroupInfo::GroupInfo(ICA::Certificate ownCertificate, const Uri& groupUri,
                     std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey,
                     std::shared_ptr<ILocalLog> localLog,
                     std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : GroupInfo(std::move(ownCertificate), SerializableMemento(groupUri, groupUri), DirectoryMemento(),
                mementoKnowingOnly(groupUri), std::move(ownAgreementKey), std::move(localLog),
                std::move(cloudFileSystem))
{}

GroupInfo::GroupInfo(ICA::Certificate certificate, const Uri& groupUri, const GroupStats& stats,
                     std::unique_ptr<IAgreementModule> agreementModule, ICA::CloudAccounts ownAccounts,
                     std::shared_ptr<const ICA::IPrivAgreeKey> ownAgreementKey,
                     std::shared_ptr<ILocalLog> localLog,
                     std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : GroupInfo(std::move(certificate), groupUri, std::move(ownAgreementKey), std::move(localLog),
                std::move(cloudFileSystem))
{
    groupMemento->stats = stats;
    groupMemento->stats.version = GroupStats::firstVersion;
    repairGroupStatsGroupUri(groupMemento->stats);
    groupMemento->agreementModule = std::move(agreementModule);
    groupMemento->containerUris = {getContainerUri()};

    UserIdentityEntry owner = newEntry(ownCertificate, std::move(ownAccounts));
    owner.initWriteTicket();
    groupMemento->memberEntries.emplace(owner.email, owner);
    noteMembers();
}

GroupInfo::~GroupInfo() = default;

void GroupInfo::repairGroupStatsGroupUri(GroupStats& stats) const
{
    if (stats.groupUri != emptyUri)
        return;
    HALMORA_LOG(Warning, HALMORA_ERROR(HEC_UnexpectedUriNullError)
                             .addParameter("Description", "Resolving the problem, setting groupstats uri to "
                                                          "value of this->getUri()"));
    stats.groupUri = getUri();
}

Uri GroupInfo::getContainerUri() const
{
    Uri container = getUri();
    container.fileID.clear();
    return container;
}

Uri GroupInfo::getUriLocked() const
{
    const std::shared_lock lock(groupMutex);
    return getUri();
}

unsigned GroupInfo::getVersionLocked() const
{
    const std::shared_lock lock(groupMutex);
    return groupMemento->stats.version;
}

std::wstring GroupInfo::getGroupNameLocked() const
{
    const std::shared_lock lock(groupMutex);
    return groupMemento->stats.groupName;
}

std::unique_ptr<DirectoryKeyLockBox> GroupInfo::openRootDirectoryLocked() const
{
    const std::shared_lock lock(groupMutex);
    return openChildDirectory(rootName);
}

std::unique_ptr<DirectoryKeyLockBox> GroupInfo::newRootDirectoryLocked() const
{
    const std::shared_lock lock(groupMutex);
    return newChildDirectory(rootName);
}

const Util::IKey* GroupInfo::getNewestKey(unsigned) const
{
    return &Util::NoEncryptionKey::instance();
}

Util::KeyRing GroupInfo::getKeys() const
{
    Util::KeyRing keys;
    Util::addKey(keys, Util::NoEncryptionKey::instance().clone());
    return keys;
}

std::wstring GroupInfo::getName() const
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

bool GroupInfo::addChild(const std::wstring&, FileType)
{
    throw HALMORA_ERROR(HEC_GroupInfoNoChildCanBeAdded);
}

void GroupInfo::removeChildEntry(const std::wstring&)
{
    throw HALMORA_ERROR(HEC_GroupInfoNoChildCanBeRemoved);
}

void GroupInfo::ensureRootKey(const Uri& child, unsigned keyVersion)
{
    if (child == getUri())
        return;
    if (child != getChildUri(rootName))
        throw HALMORA_ERROR(HEC_GroupInfoOnlyRootDirCanBeHandled);
    DirectoryKeyLockBox::ensureChildKey(child, keyVersion);
}

void GroupInfo::DEREncode(BufferedTransformation& target) const
{
    IAgreementModule& module = groupMemento->requireAgreementModule();
    const Util::AES256Key& groupKey = module.getGroupKey(ownCertificate, *ownAgreementKey);

    ASN1::encodeRecord(target, Tag::GroupInfo, module, [&](BufferedTransformation& record) {
        ASN1::CompressedDataPacketEncoderFilter body(
            groupKey.createEncryptFilter(dataInto(record)).release());
        groupMemento->encodeBody(body, children);
        body.MessageEnd();
    });
}

void GroupInfo::BERDecode(BufferedTransformation& source)
{
    auto decoded = std::make_unique<GroupInfoMemento>();
    CryptoPP::ByteQueue body;
    ASN1::decodeRecord(source, Tag::GroupInfo, [&](BufferedTransformation& record) {
        decoded->agreementModule = decodeAgreementModule(record);
        const Util::IKey& groupKey = decoded->agreementModule->getGroupKey(ownCertificate, *ownAgreementKey);
        ASN1::SymmetricallyEncryptedDPDecoderFilter reader(
            groupKey, new ASN1::CompressedDPDecoderFilter(
                          new ASN1::ByteLimit([] { return maxListingBytes; }, dataInto(body))));
        Util::copyAllBytes(record, reader);
    });

    DirectoryMemento decodedChildren;
    decoded->decodeBody(body, decodedChildren);
    const auto root = decodedChildren.byName.find(rootName);
    if (root == decodedChildren.byName.end() || !isRootOf(getUri(), root->second))
        throw ASN1::BERDecodeErr("The group has no root directory in its container.");
    const char* refusal = refusalOf(*groupMemento, *decoded);
    if (!refusal && !groupMemento->memberEntries.empty() &&
        leapsBeyondMemberChanges(versionToPass(*groupMemento, children, rootName),
                                 versionToPass(*decoded, decodedChildren, rootName)))
        refusal = "The group's version, or its top folder's key, leaps beyond what member changes make.";
    if (refusal) {
        // The next change may replace such a record, else the writer who made it would have stopped every
        // change, his removal included; what it held besides is lost with it.
        refusedEtag = getLastKnownEtag();
        throw ASN1::BERDecodeErr(refusal);
    }
    repairGroupStatsGroupUri(decoded->stats);
    // Throws for a record that can be read but not written, which would make every later save fail.
    decoded->toBytes();

    groupMemento = std::move(decoded);
    children = std::move(decodedChildren);
    noteMembers();
}

void GroupInfo::saveLocalState() const
{
    // The directory's part ends with the ETag, which vouches for this too.
    localLog->saveGroup(*groupMemento, getUri());
    DirectoryKeyLockBox::saveLocalState();
}

void GroupInfo::saveTransferredState()
{
    // The cloud has the members now, whether or not the log can be written.
    noteMembers();
    logIsBehind = true;
    saveLocalState();
    logIsBehind = false;
}

HalmoraErrorCode GroupInfo::upload(unsigned keyVersion, const ICanSyncProvider& canSync)
{
    return runIn(GroupInfoState::Uploading, [&] {
        const HalmoraErrorCode result = DirectoryKeyLockBox::upload(keyVersion, canSync);
        if (result == HEC_NoError)
            saveTransferredState();
        return result;
    });
}

DownloadResult GroupInfo::download(const ICanSyncProvider& canSync)
{
    DownloadResult result = DownloadResult::Failed;
    try {
        runIn(GroupInfoState::Downloading, [&] {
            refusedEtag.reset();
            result = DirectoryKeyLockBox::download(canSync);
            if (result == DownloadResult::Failed && refusedEtag)
                setLastKnownEtag(*refusedEtag);
            if (result == DownloadResult::Downloaded || (result == DownloadResult::Unchanged && logIsBehind))
                saveTransferredState();
            return result == DownloadResult::Unchanged ? HEC_NoError : getCloudError();
        });
    } catch (const T_DerivedHalmoraError<HEC_GroupInfoNoKEKForUser>&) {
        // The state record has the error, and its listeners know that the user was removed.
    }
    return result;
}

DownloadResult GroupInfo::downloadLocked(const ICanSyncProvider& canSync)
{
    const ExclusiveLock lock(groupMutex);
    return download(canSync);
}

HalmoraErrorCode GroupInfo::uploadNewGroupInfo_L(const ICanSyncProvider& canSync)
{
    HALMORA_LOG_SCOPE();
    const ExclusiveLock lock(groupMutex);
    const GroupStats& stats = groupMemento->stats;
    if (!DirectoryKeyLockBox::addChild(rootName, FileType::Directory)) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_GroupInfoCannotAddRootDirectoryAsChild)
                               .addParameter("GroupInfoUri", getUri())
                               .addParameter("GroupName", stats.groupName));
        return HEC_GroupInfoCannotAddRootDirectoryAsChild;
    }
    ensureRootKey(getChildUri(rootName), stats.version);

    HalmoraErrorCode result = HEC_NoError;
    for (int attempt = 0; attempt < firstUploadAttempts; ++attempt) {
        result = upload(stats.version, canSync);
        if (result == HEC_NoError) {
            uploadFirstRootVersion(stats.version, canSync);
            return result;
        }
    }

    auto error = HALMORA_ERROR(HEC_GroupInfoUploadError).addParameter("GroupInfoUri", getUri());
    if (getCloudError() != HEC_NoError)
        error.setChild(HALMORA_ERROR_FROM(getCloudError()));
    HALMORA_LOG(Error, error);
    return result;
}

/// Written now, while no machine can be writing it too. A store may take an empty ETag for "no condition",
/// and of two machines' first pushes of the top folder the later would replace the earlier unseen; with a
/// first version in the store, each push of it is conditional. Where it can't be written, the first push
/// writes it.
void GroupInfo::uploadFirstRootVersion(unsigned keyVersion, const ICanSyncProvider& canSync)
{
    const std::unique_ptr<DirectoryKeyLockBox> root = newChildDirectory(rootName);
    HalmoraErrorCode result = HEC_NoError;
    for (int attempt = 0; attempt < firstUploadAttempts; ++attempt) {
        result = root->upload(keyVersion, canSync);
        if (result == HEC_NoError)
            return;
    }
    HALMORA_LOG(Warning,
                HALMORA_ERROR_FROM(result)
                    .addParameter("GroupInfoUri", getUri())
                    .addParameter("Description", "The top folder's first version is left to the first push"));
}

std::uint32_t GroupInfo::rootKeyVersionFor(std::uint32_t atLeast) const
{
    return std::max(groupMemento->stats.version, atLeast);
}

bool GroupInfo::rootNeedsKey(std::uint32_t keyVersion) const
{
    if (!hasChildNamed(rootName))
        return false;
    const Util::IKey* usable = Util::newestFullAES256Key(getChildMetadataByName(rootName).keys);
    return !usable || static_cast<std::uint32_t>(usable->getKeyVersion()) < keyVersion;
}

HalmoraErrorCode GroupInfo::renewRootKeyLocked(const ICanSyncProvider& canSync, std::uint32_t atLeast)
{
    HALMORA_LOG_SCOPE();
    if (const std::shared_lock lock(groupMutex); !rootNeedsKey(rootKeyVersionFor(atLeast)))
        return HEC_NoError;
    const ExclusiveLock lock(groupMutex);
    const std::uint32_t keyVersion = rootKeyVersionFor(atLeast);
    if (!rootNeedsKey(keyVersion))
        return HEC_NoError;

    const unsigned version = groupMemento->stats.version;
    const HalmoraErrorCode result = uploadOrUndo([&] {
        ensureRootKey(getChildUri(rootName), keyVersion);
        return upload(version, canSync);
    });
    if (result != HEC_NoError)
        download(canSync);
    return result;
}

HalmoraErrorCode GroupInfo::deleteGroup_L()
{
    HALMORA_LOG_SCOPE();
    ExclusiveLock lock(groupMutex);
    if (getOwnPermission() != FPT_Owner)
        return fail(HALMORA_ERROR(HEC_GroupInfoNoPermission));

    if (const HalmoraErrorCode result = cloudFileSystem->deleteShareContainer(getContainerUri())) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_GroupInfoDeleteShareContainerFailed)
                               .setChild(HALMORA_ERROR_FROM(result))
                               .addParameter("GroupName", groupMemento->stats.groupName));
        return fail(HALMORA_ERROR_FROM(result));
    }
    lock.unlock();
    setIdle();
    return HEC_NoError;
}

GroupInfoStateRecord GroupInfo::getStateRecord() const
{
    return *stateOwner.readLock();
}

void GroupInfo::setIdle()
{
    stateOwner.writeLock()->setIdle();
}

HalmoraErrorCode GroupInfo::runIn(GroupInfoState state, const Step& work)
{
    HalmoraErrorCode result = HEC_NoError;
    try {
        stateOwner.writeLock()->setState(state);
        result = work();
    } catch (...) {
        stateOwner.writeLock()->setIdleWithError(HALMORA_CURRENT_ERROR());
        throw;
    }

    if (result == HEC_NoError)
        stateOwner.writeLock()->setState(GroupInfoState::Idle);
    else
        stateOwner.writeLock()->setIdleWithError(HALMORA_ERROR_FROM(result));
    return result;
}

HalmoraErrorCode GroupInfo::fail(const HalmoraError& error)
{
    stateOwner.writeLock()->addError(error);
    return error.code;
}

} // namespace Halmora::HighLevel
