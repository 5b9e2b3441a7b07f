#pragma once

#include "HighLevel/DirectoryMemento.h"
#include "HighLevel/FileStats.h"
#include "HighLevel/SerializableMemento.h"
#include "LowLevel/ChangeHint.h"
#include "Util/NotCopyable.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Halmora::HighLevel {

struct GroupInfoMemento;

/// The setting that holds the stamp up to which the cloud's changes have been read.
inline constexpr int changeStampSetting = 1;

/// This machine's memory of one Caskel: the state of every cloud object that it has last seen and acted on,
/// the changes that wait to be pulled, and a few settings. Any thread may call it.
///
/// Records are kept under their object's Uri. Saving replaces; saving under the null Uri throws that kind's
/// `HEC_LocalLog...UriNullError`; deleting what isn't there is no error. After a database error a reader
/// returns nothing, or what it had read, and a writer throws `HEC_LocalLogDatabaseError`.
///
/// The calls that take a list cost about as much as one call for a single object, and write all or nothing.
/// They throw also when they can't read, so what they leave out is known to have no record.
class ILocalLog : Util::NotCopyable {
public:
    virtual ~ILocalLog() = default;

    virtual std::optional<SerializableMemento> loadSerializable(const Uri& uri) = 0;
    virtual std::map<Uri, SerializableMemento> loadSerializables(const std::vector<Uri>& uris) = 0;
    /// Nothing only after a database error.
    virtual std::optional<std::set<Uri>> listSerializables() = 0;
    virtual void saveSerializable(const SerializableMemento& memento) = 0;
    virtual void saveSerializables(const std::vector<SerializableMemento>& mementos) = 0;
    virtual void deleteSerializable(const Uri& uri) = 0;

    virtual std::optional<DirectoryMemento> loadDirectory(const Uri& uri) = 0;
    /// Those of the Uris that have a listing. Decodes none.
    virtual std::set<Uri> findDirectories(const std::vector<Uri>& uris) = 0;
    virtual void saveDirectory(const DirectoryMemento& memento, const Uri& uri) = 0;
    virtual void deleteDirectory(const Uri& uri) = 0;

    virtual std::optional<FileStats> loadFile(const Uri& uri) = 0;
    virtual std::map<Uri, FileStats> loadFiles(const std::vector<Uri>& uris) = 0;
    virtual void saveFile(const FileStats& stats, const Uri& uri) = 0;
    virtual void deleteFileEntry(const Uri& uri) = 0;

    /// Forgets these files and directories altogether, their mementos last.
    virtual void deleteRecords(const std::vector<Uri>& uris) = 0;

    virtual std::unique_ptr<GroupInfoMemento> loadGroup(const Uri& uri) = 0;
    virtual void saveGroup(const GroupInfoMemento& memento, const Uri& uri) = 0;

    /// All or nothing. A hint that already waits with another ETag gets `unknownMarker`: its own may be what
    /// this machine has, and would hide the newer change.
    virtual void addHints(const std::set<LowLevel::ChangeHint>& hints) = 0;
    /// The hints that wait.
    virtual std::set<LowLevel::ChangeHint> getHints() = 0;
    virtual void markHintSynced(const Uri& uri) = 0;
    virtual void markHintsSynced(const std::set<Uri>& uris) = 0;

    /// The children that this machine has put into a directory's listing, from just before that listing goes
    /// up until their first versions have landed. Where the store takes the empty ETag for "no condition",
    /// only such a child may have its first version written here. `isListedHere` throws
    /// `HEC_LocalLogDatabaseError` rather than guess, since a false answer moves the file aside.
    virtual void addListedHere(const Uri& directory, const std::vector<Uri>& children) = 0;
    virtual bool isListedHere(const Uri& uri) = 0;
    virtual void forgetListedHere(const std::vector<Uri>& uris) = 0;

    virtual void setSetting(int key, const std::wstring& value) = 0;
    /// Empty when there is none.
    virtual std::wstring getSetting(int key) = 0;

    /// Makes what is missing. Without `keepExisting`, forgets everything, the settings too.
    virtual void createTables(bool keepExisting) = 0;
};

} // namespace Halmora::HighLevel
