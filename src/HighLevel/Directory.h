#pragma once

#include "HighLevel/DirectoryMemento.h"
#include "HighLevel/HighLevelFile.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace Halmora::HighLevel {

/// The most that a listing or a group record may inflate to, far more than any real one holds: an entry takes
/// some 180 octets, so this is some 90,000 children of one folder, or thousands of members. Any writer, and
/// for the group record the service too, can forge a small object that inflates without end, and what is
/// decoded takes 12 to 18 times its octets in memory. Beyond this limit the object is one that the client
/// can't use, `HEC_BerDecodeError`, and nothing changes.
inline constexpr std::uint64_t maxListingBytes = std::uint64_t{16} << 20;

/// How far above the asked version a child's new key may go, past keys that a writer planted there. A key
/// above the group's version would outlast the next removal, so a push gives the top folder one as new, and
/// the removal goes above that; this keeps such a step far below what other members accept of a record.
inline constexpr std::uint32_t maxKeyVersionsAhead = 1024;

class IDirectory : public virtual ISerializable {
public:
    /// An unknown name is no error.
    virtual void removeChild(const std::wstring& name) = 0;
    /// Gives the child a new key of the version, unless it has a full AES-256 key that is at least as new.
    /// Where a key that doesn't encrypt holds the version, the new key takes the next free one, and both
    /// stay; throws where that lies more than `maxKeyVersionsAhead` above the version.
    virtual void ensureChildKey(const Uri& child, unsigned keyVersion) = 0;
};

/// What the local log holds of a directory's children, by their Uri.
struct ChildRecords {
    std::map<Uri, SerializableMemento> mementos;
    std::map<Uri, FileStats> files;
    /// The children whose listing is stored.
    std::set<Uri> directories;
};

/// A directory in the cloud, and the lock box of its children's keys: whoever can read it can read all below.
/// So a child that is new, or has a new key, can be uploaded only after this directory, by an object that was
/// opened after that upload.
///
/// A name or Uri that is no child's throws `HEC_DirectoryChildManagementError`. Look-ups don't scan, and a
/// child's object copies only its own entry; it may outlive this one.
class DirectoryKeyLockBox : public Serializable, public virtual IDirectory {
public:
    /// A directory that this machine has never transferred: empty and changed.
    DirectoryKeyLockBox(const Uri& own, const Uri& parent, const SerializableMetadata& metadata,
                        std::wstring parentPath, std::shared_ptr<ILocalLog> localLog,
                        std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);
    /// A directory as the local log has it.
    DirectoryKeyLockBox(SerializableMemento memento, DirectoryMemento children,
                        const SerializableMetadata& metadata, std::wstring parentPath,
                        std::shared_ptr<ILocalLog> localLog,
                        std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem);

    std::wstring getPath() const override;

    const DirectoryMemento& getChildren() const { return children; }
    /// In the order of their names.
    std::vector<ChildEntry> listChildren() const;
    bool hasChild(const Uri& child) const { return children.byUri.contains(child); }
    bool hasChildNamed(const std::wstring& name) const { return children.byName.contains(name); }
    Uri getChildUri(const std::wstring& name) const;
    const SerializableMetadata& getChildMetadata(const Uri& child) const;
    const SerializableMetadata& getChildMetadataByName(const std::wstring& name) const;

    /// Reads the local log three times, however many children are asked for. They needn't be listed any more.
    ChildRecords loadChildRecords(const std::vector<ChildEntry>& entries) const;

    /// As the local log has it; null when it hasn't.
    std::unique_ptr<DirectoryKeyLockBox> openChildDirectory(const std::wstring& name) const;
    std::unique_ptr<DirectoryKeyLockBox> openChildDirectoryByUri(const Uri& child) const;
    /// Empty, whatever the local log has.
    std::unique_ptr<DirectoryKeyLockBox> newChildDirectory(const std::wstring& name) const;
    std::unique_ptr<DirectoryKeyLockBox> newChildDirectoryByUri(const Uri& child) const;
    /// As the local log has it, else new.
    std::unique_ptr<HighLevelFile> openChildFile(const std::wstring& name) const;
    std::unique_ptr<HighLevelFile> openChildFileByUri(const Uri& child) const;
    /// The same without reading the local log again.
    std::unique_ptr<HighLevelFile> openChildFileByUri(const Uri& child, const ChildRecords& records) const;

    /// The child has no key yet. False when the store has no Uri for it; throws when the name is taken.
    virtual bool addChild(const std::wstring& name, FileType type);
    void removeChild(const std::wstring& name) override;
    void ensureChildKey(const Uri& child, unsigned keyVersion) override;
    /// Whether the listing was changed since this object was opened or last transferred.
    bool isChanged() const { return changed; }

    /// Neither saves the local state. A failure leaves the listing and the last known ETag as they were. A
    /// listing beyond `maxListingBytes` fails both ways: the upload with
    /// `HEC_SyncFileSizeTooBigWhilePushing`, before anything is sent.
    virtual HalmoraErrorCode upload(unsigned keyVersion, const ICanSyncProvider& canSync);
    virtual DownloadResult download(const ICanSyncProvider& canSync);
    /// Whether `upload` would refuse the listing as it is, without sending anything.
    bool isTooLongToUpload() const;

    virtual void saveLocalState() const;
    HalmoraErrorCode deleteInCloud() override;

protected:
    /// The plain content of the blob. Loading changes nothing when it throws.
    virtual void saveToStream(BufferedTransformation& target) const;
    virtual void loadFromStream(BufferedTransformation& source);

    DirectoryMemento children;
    bool changed;

private:
    std::optional<Uri> generateNewChildUri() const;
    bool loadDownloaded(BufferedTransformation& content);
};

} // namespace Halmora::HighLevel
