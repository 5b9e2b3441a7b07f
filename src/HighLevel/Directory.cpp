/*
 * Holds a folder's listing, each child with its metadata and keys, and moves it between memory,
 * the cloud and the local log. Objects for children are built from their entry here plus what the
 * local log has stored, so a child must be listed before it can be opened. Adding, removing and
 * re-keying change the listing in memory and set `changed`; a successful `upload` or `download`
 * clears it, and `saveLocalState` is a separate call after that. The content passes through
 * `saveToStream` and `loadFromStream`, which a derived class can replace.
 */
#include "HighLevel/Directory.h"

#include "HighLevel/ILocalLog.h"
#include "Util/ASN1/ByteStreams.h"
#include "Util/Logging.h"
#include "Util/ScopeGuard.h"

#include <cryptopp/filters.h>

#include <limits>

namespace Halmora::HighLevel {
namespace {

/// The value under the key, or null.
template <class Map>
auto* findIn(Map& map, const typename Map::key_type& key)
{
    // The pointer leads into the map itself, so it is good only as long as the entry is there.
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

template <class Map>
auto& findChild(Map& map, const typename Map::key_type& key, const char* whenMissing)
{
    auto* child = findIn(map, key);
    if (!child)
        throw HALMORA_ERROR(HEC_DirectoryChildManagementError).addParameter("Description", whenMissing);
    return *child;
}

/// The lowest version from `wanted` on that holds no key. A key that doesn't encrypt may hold the wanted one,
/// and what was written under it is read with it still.
unsigned freeKeyVersion(const Util::KeyRing& keys, unsigned wanted)
{
    std::uint32_t version = wanted;
    while (keys.contains(version)) {
        // With 5 wanted and keys at 5 and 6, the result is 7. The highest result for 5 is 1029: if
        // that is taken too, the distance has reached 1024 and this throws. The test against the
        // maximum keeps the increment from wrapping round to 0.
        if (version == std::numeric_limits<std::uint32_t>::max() || version - wanted >= maxKeyVersionsAhead) {
            throw HALMORA_ERROR(HEC_SerializableKeyError)
                .addParameter("Description",
                              "no key version is left near the asked one above the listing's keys");
        }
        ++version;
    }
    return version;
}

constexpr char unknownName[] = "name not found in directory";
constexpr char unknownUri[] = "uri not found in directory";

} // namespace

// Mind the order of the two Uris: the memento takes the parent first, this constructor the
// directory's own.
DirectoryKeyLockBox::DirectoryKeyLockBox(const Uri& own, const Uri& parent,
                                         const SerializableMetadata& metadata, std::wstring parentPath,
                                         std::shared_ptr<ILocalLog> localLog,
                                         std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : Serializable(SerializableMemento(parent, own), metadata, std::move(parentPath), std::move(localLog),
                   std::move(cloudFileSystem)),
      changed(true)
{}

DirectoryKeyLockBox::DirectoryKeyLockBox(SerializableMemento memento, DirectoryMemento children,
                                         const SerializableMetadata& metadata, std::wstring parentPath,
                                         std::shared_ptr<ILocalLog> localLog,
                                         std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : Serializable(std::move(memento), metadata, std::move(parentPath), std::move(localLog),
                   std::move(cloudFileSystem)),
      children(std::move(children)),
      changed(false)
{}

// Children get this as their `parentPath`, which is why it ends with a slash.
std::wstring DirectoryKeyLockBox::getPath() const
{
    return Serializable::getPath() + L'/';
}

std::vector<ChildEntry> DirectoryKeyLockBox::listChildren() const
{
    std::vector<ChildEntry> entries;
    entries.reserve(children.byName.size());
    // Names lead to Uris and Uris to metadata, so both maps must list the same children; a name
    // whose Uri is missing from `byUri` makes the whole call throw.
    for (const auto& [name, uri] : children.byName)
        entries.push_back(getChildMetadata(uri).toChildEntry());
    return entries;
}

Uri DirectoryKeyLockBox::getChildUri(const std::wstring& name) const
{
    return findChild(children.byName, name, unknownName);
}

const SerializableMetadata& DirectoryKeyLockBox::getChildMetadata(const Uri& child) const
{
    return findChild(children.byUri, child, unknownUri);
}

const SerializableMetadata& DirectoryKeyLockBox::getChildMetadataByName(const std::wstring& name) const
{
    return getChildMetadata(findChild(children.byName, name, unknownName));
}

ChildRecords DirectoryKeyLockBox::loadChildRecords(const std::vector<ChildEntry>& entries) const
{
    std::vector<Uri> all;
    std::vector<Uri> files;
    std::vector<Uri> directories;
    for (const ChildEntry& child : entries) {
        all.push_back(child.uri);
        (child.type == FileType::Directory ? directories : files).push_back(child.uri);
    }
    return {localLog->loadSerializables(all), localLog->loadFiles(files),
            localLog->findDirectories(directories)};
}

std::unique_ptr<DirectoryKeyLockBox> DirectoryKeyLockBox::openChildDirectory(const std::wstring& name) const
{
    return openChildDirectoryByUri(getChildUri(name));
}

std::unique_ptr<DirectoryKeyLockBox> DirectoryKeyLockBox::openChildDirectoryByUri(const Uri& child) const
{
    const SerializableMetadata& entry = getChildMetadata(child);
    const auto mementos = localLog->loadSerializables({child});
    if (mementos.empty())
        return nullptr;

    auto storedListing = localLog->loadDirectory(child);
    // No listing can mean two things. If the log doesn't count the child among its stored
    // directories, it was never saved, and null tells the caller so. If it does, the listing is
    // there but didn't load, and that must not pass for a new folder.
    if (!storedListing) {
        if (localLog->findDirectories({child}).empty())
            return nullptr;
        // Taken for new, it would lose track of its children, and those that were deleted would come back.
        throw HALMORA_ERROR(HEC_LocalLogDatabaseError).addParameter("Uri", child);
    }
    return std::make_unique<DirectoryKeyLockBox>(mementos.at(child), std::move(*storedListing), entry,
                                                 getPath(), localLog, cloudFileSystem);
}

std::unique_ptr<DirectoryKeyLockBox> DirectoryKeyLockBox::newChildDirectory(const std::wstring& name) const
{
    return newChildDirectoryByUri(getChildUri(name));
}

std::unique_ptr<DirectoryKeyLockBox> DirectoryKeyLockBox::newChildDirectoryByUri(const Uri& child) const
{
    return std::make_unique<DirectoryKeyLockBox>(child, getUri(), getChildMetadata(child), getPath(),
                                                 localLog, cloudFileSystem);
}

std::unique_ptr<HighLevelFile> DirectoryKeyLockBox::openChildFile(const std::wstring& name) const
{
    return openChildFileByUri(getChildUri(name));
}

std::unique_ptr<HighLevelFile> DirectoryKeyLockBox::openChildFileByUri(const Uri& child) const
{
    // The set of directories stays empty because opening a file doesn't look at it.
    return openChildFileByUri(child,
                              {localLog->loadSerializables({child}), localLog->loadFiles({child}), {}});
}

std::unique_ptr<HighLevelFile> DirectoryKeyLockBox::openChildFileByUri(const Uri& child,
                                                                       const ChildRecords& records) const
{
    const SerializableMetadata& entry = getChildMetadata(child);
    const SerializableMemento* storedMemento = findIn(records.mementos, child);
    const FileStats* storedStats = findIn(records.files, child);
    // Both records are needed to restore a file. With only one of them it starts as new, like a
    // file this machine has never seen.
    if (!storedMemento || !storedStats)
        return std::make_unique<HighLevelFile>(child, getUri(), entry, getPath(), localLog, cloudFileSystem);
    return std::make_unique<HighLevelFile>(*storedMemento, *storedStats, entry, getPath(), localLog,
                                           cloudFileSystem);
}

bool DirectoryKeyLockBox::addChild(const std::wstring& name, FileType type)
{
    // Tested before the store is asked for a Uri, so a taken name costs no request and leaves the
    // listing as it was.
    if (hasChildNamed(name)) {
        throw HALMORA_ERROR(HEC_DirectoryChildManagementError)
            .addParameter("Description", "name already in directory");
    }
    auto uri = generateNewChildUri();
    if (!uri)
        return false;

    SerializableMetadata child;
    child.name = name;
    child.uri = std::move(*uri);
    child.type = type;
    children.add(child);
    changed = true;
    return true;
}

// Logs the store's error as the child of our own, since `addChild` passes on no more than false
// when there is no Uri.
std::optional<Uri> DirectoryKeyLockBox::generateNewChildUri() const
{
    HalmoraErrorCode error = HEC_NoError;
    auto uri = cloudFileSystem->newChildUri(getUri(), error);
    if (!uri || error != HEC_NoError) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_SyncGenerateChildUriError)
                               .setChild(HALMORA_ERROR_FROM(error))
                               .addParameter("DirRelPath", getPath()));
    }
    return uri;
}

void DirectoryKeyLockBox::removeChild(const std::wstring& name)
{
    // Taking the node out of `byName` yields the Uri, by which the other map is cleared too. An
    // unknown name gives an empty node, and nothing is erased.
    if (const auto removed = children.byName.extract(name))
        children.byUri.erase(removed.mapped());
    changed = true;
}

// Only keys that encrypt count towards the asked version. With a full key at 4, asking for 4
// changes nothing, while asking for 5 adds a key at 5, or at 6 if a key that doesn't encrypt sits
// at 5.
void DirectoryKeyLockBox::ensureChildKey(const Uri& child, unsigned keyVersion)
{
    SerializableMetadata& entry = findChild(children.byUri, child, unknownUri);
    const Util::IKey* usable = Util::newestFullAES256Key(entry.keys);
    if (usable && static_cast<std::uint32_t>(usable->getKeyVersion()) >= keyVersion)
        return;
    // The ring is ordered by version, so its last key is the newest. If that isn't the usable one,
    // a key that doesn't encrypt lies above it, or no key is usable at all.
    if (!entry.keys.empty() && usable != entry.keys.rbegin()->second.get()) {
        // A writer planted it, so that our next upload would be readable to anyone. It stays for reading what
        // was written under it.
        HALMORA_LOG(Warning, HALMORA_ERROR(HEC_SerializableKeyError)
                                 .addParameter("Description", "the listing gave a key that doesn't encrypt")
                                 .addParameter("Uri", child)
                                 .addParameter("KeyVersion", entry.keys.rbegin()->first));
    }

    // The key is made empty, and `generateKey` fills it before it joins the ring.
    auto key = std::make_unique<Util::AES256Key>(SecByteBlock(), freeKeyVersion(entry.keys, keyVersion));
    key->generateKey();
    Util::addKey(entry.keys, std::move(key));
    // The child's content must not go up under this key until the listing that holds it has;
    // `upload` takes the mark away.
    entry.parentUploadPending = true;
    changed = true;
}

void DirectoryKeyLockBox::saveToStream(BufferedTransformation& target) const
{
    children.DEREncode(target);
}

void DirectoryKeyLockBox::loadFromStream(BufferedTransformation& source)
{
    children.BERDecode(source);
}

HalmoraErrorCode DirectoryKeyLockBox::upload(unsigned keyVersion, const ICanSyncProvider& canSync)
{
    // Encoded in memory as a whole, so that the size is known before a sink is built. The limit is
    // 16 MiB, or 16,777,216 octets, and a listing of just that size still passes.
    const SecByteBlock content =
        ASN1::toDer([this](BufferedTransformation& target) { saveToStream(target); });
    if (content.size() > maxListingBytes) {
        // No member could read it, this machine included, and each would take the Caskel for broken.
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_SyncFileSizeTooBigWhilePushing)
                               .addParameter("DirUri", getUri())
                               .addParameter("DirRelPath", getPath())
                               .addParameter("Size", content.size()));
        setCloudError(HEC_SyncFileSizeTooBigWhilePushing);
        return HEC_SyncFileSizeTooBigWhilePushing;
    }
    auto sink = buildUploadSink(keyVersion, true);
    if (!sink) {
        logMissingSink("DirectoryUri");
        return HEC_SyncSinkIsNullError;
    }

    // The source refers to `content` without copying it, so `content` must live until the pumping
    // is over. The false keeps the constructor from pumping at once and leaves that to `pumpAll`.
    // The released sink now belongs to the source.
    auto source =
        std::make_unique<CryptoPP::StringSource>(content.data(), content.size(), false, sink.release());
    if (!pumpAll(std::move(source), canSync, {}))
        return HEC_CloudPumpAllError;
    // The pumping can run to its end and the transfer still have failed, so the recorded error is
    // asked for as well. On each of these early returns `changed` and the pending marks stay, and
    // the upload can be tried again.
    if (getCloudError() != HEC_NoError)
        return getCloudError();

    saveEtagAfterUpload("DirRelPath", "DirUri");
    // The keys of the children are in the cloud now, so their own uploads need wait no longer.
    for (auto& [uri, child] : children.byUri)
        child.parentUploadPending = false;
    changed = false;
    return HEC_NoError;
}

bool DirectoryKeyLockBox::isTooLongToUpload() const
{
    // Counts the octets and throws them away, so nothing is stored just to measure it. The limit
    // is the one that `upload` applies.
    CryptoPP::MeterFilter meter(new CryptoPP::BitBucket);
    saveToStream(meter);
    return meter.GetTotalBytes() > maxListingBytes;
}

DownloadResult DirectoryKeyLockBox::download(const ICanSyncProvider& canSync)
{
    // The blob is collected here and decoded only once it has arrived in full, so a broken
    // transfer leaves the listing alone. The redirector doesn't own the queue, which must
    // therefore outlive the source.
    CryptoPP::ByteQueue content;
    auto source = buildSource(true, std::make_unique<ASN1::ByteLimit>(
                                        [] { return maxListingBytes; },
                                        new CryptoPP::Redirector(content, CryptoPP::Redirector::DATA_ONLY)));
    if (!source || !pumpAll(std::move(source), canSync, {}) || getCloudError() != HEC_NoError)
        return resultWithoutContent();

    // Listing and ETag change together or not at all, and either step may fail.
    const std::wstring oldEtag = memento.lastKnownEtag;
    // Set before the listing is loaded: if this throws, the listing is still the old one. If the
    // load then fails or throws, the guard puts the old ETag back, and it is disarmed only after
    // the load has succeeded.
    setLastKnownEtag(serverEtag);
    Util::ScopeGuard keepOldEtag([&] { memento.lastKnownEtag = oldEtag; });
    if (!loadDownloaded(content))
        return DownloadResult::Failed;
    keepOldEtag.active = false;
    changed = false;
    return DownloadResult::Downloaded;
}

// Turns a failed load into false, except for the user's removal from the group, which goes on to
// the caller of `download`. The handler for `BERDecodeErr` must stand before that for
// `std::exception`, its base class, or a broken record would be reported as an unknown error.
bool DirectoryKeyLockBox::loadDownloaded(BufferedTransformation& content)
{
    try {
        loadFromStream(content);
        return true;
    } catch (const T_DerivedHalmoraError<HEC_GroupInfoNoKEKForUser>&) {
        // Nothing is wrong with the record: it is a group that the user was removed from.
        throw;
    } catch (const CryptoPP::BERDecodeErr&) {
        setCloudError(HEC_BerDecodeError);
    } catch (const std::exception& exception) {
        reportUnexpected(HEC_SerUnknownError, exception);
    }
    return false;
}

void DirectoryKeyLockBox::saveLocalState() const
{
    // The ETag goes last. If a crash left it beside an older listing, the next upload would succeed, and drop
    // the keys of the files that others have added.
    localLog->saveDirectory(children, getUri());
    localLog->saveSerializable(memento);
}

HalmoraErrorCode DirectoryKeyLockBox::deleteInCloud()
{
    const Uri uri = getUri();
    const HalmoraErrorCode result = Serializable::deleteInCloud();
    // The local log forgets the directory only after the cloud has deleted it. After a failure
    // both records stay, so the directory can still be opened and the deletion repeated.
    if (result == HEC_NoError) {
        localLog->deleteSerializable(uri);
        localLog->deleteDirectory(uri);
    }
    return result;
}

} // namespace Halmora::HighLevel
