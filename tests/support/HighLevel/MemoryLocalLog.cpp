/*
 * Keeps the local log in tables in memory, one each for serializables, directories, files and
 * groups, with a URI as the key. Records are stored as bytes and rebuilt on each load, so they go
 * through their real serialization and a caller never shares an object with the log. Saving and
 * deleting both end in `write()`, the one place where the failures set by `failAfterWrites()`
 * strike; loading isn't affected by them. One mutex guards the tables and the count of writes
 * left.
 */
#include "support/HighLevel/MemoryLocalLog.h"

#include "HighLevel/GroupInfoMemento.h"
#include "Util/HalmoraError.h"

namespace Halmora::Testing {

using namespace HighLevel;

void MemoryLocalLog::refuse()
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

void MemoryLocalLog::failAfterWrites(std::size_t count)
{
    const std::lock_guard lock(mutex);
    // With 2, two writes succeed and each later one throws until `stopFailing()`; with 0, the very
    // next one throws.
    writesLeft = count;
}

void MemoryLocalLog::stopFailing()
{
    const std::lock_guard lock(mutex);
    writesLeft.reset();
}

template <class Record>
std::optional<Record> MemoryLocalLog::load(const Table& table, const Uri& uri)
{
    const std::lock_guard lock(mutex);
    const auto row = table.find(uri);
    return row == table.end() ? std::nullopt : std::make_optional<Record>(row->second);
}

template <class Record>
std::map<Uri, Record> MemoryLocalLog::loadAll(const Table& table, const std::vector<Uri>& uris)
{
    std::map<Uri, Record> records;
    // Takes no lock here, because `load()` locks the same mutex for each row. Another thread's
    // write can therefore fall between two rows. URIs without a row are left out, and a repeated
    // one gives a single record.
    for (const Uri& uri : uris) {
        if (auto record = load<Record>(table, uri))
            records.emplace(uri, std::move(*record));
    }
    return records;
}

void MemoryLocalLog::write(Table& table, const Uri& uri, const std::optional<SecByteBlock>& bytes)
{
    const std::lock_guard lock(mutex);
    // Without a limit the optional is empty, which doesn't equal 0, so nothing fails. The check
    // comes before the table is touched, so a failed write leaves the old row in place.
    if (writesLeft == 0U)
        throw HALMORA_ERROR(HEC_LocalLogDatabaseError);
    // Deletions use up the limit as well, even when there is no row to erase.
    if (writesLeft)
        --*writesLeft;

    if (bytes)
        table[uri] = *bytes;
    else
        table.erase(uri);
}

std::optional<SerializableMemento> MemoryLocalLog::loadSerializable(const Uri& uri)
{
    return load<SerializableMemento>(serializables, uri);
}

std::map<Uri, SerializableMemento> MemoryLocalLog::loadSerializables(const std::vector<Uri>& uris)
{
    return loadAll<SerializableMemento>(serializables, uris);
}

std::optional<std::set<Uri>> MemoryLocalLog::listSerializables()
{
    // An empty table gives an empty set, not an empty optional.
    const std::lock_guard lock(mutex);
    std::set<Uri> uris;
    for (const auto& [uri, bytes] : serializables)
        uris.insert(uri);
    return uris;
}

void MemoryLocalLog::saveSerializable(const SerializableMemento& memento)
{
    write(serializables, memento.ownUri, memento.toBytes());
}

void MemoryLocalLog::saveSerializables(const std::vector<SerializableMemento>& mementos)
{
    // Each memento is a write of its own, and nothing is rolled back. After `failAfterWrites(1)`,
    // saving three keeps the first, throws at the second and never tries the third.
    for (const SerializableMemento& memento : mementos)
        saveSerializable(memento);
}

void MemoryLocalLog::deleteSerializable(const Uri& uri)
{
    write(serializables, uri, std::nullopt);
}

std::optional<DirectoryMemento> MemoryLocalLog::loadDirectory(const Uri& uri)
{
    return load<DirectoryMemento>(directories, uri);
}

std::set<Uri> MemoryLocalLog::findDirectories(const std::vector<Uri>& uris)
{
    std::set<Uri> found;
    // Loads the listings only to learn which of the URIs have one, so each listing found is also
    // parsed.
    for (const auto& [uri, listing] : loadAll<DirectoryMemento>(directories, uris))
        found.insert(uri);
    return found;
}

void MemoryLocalLog::saveDirectory(const DirectoryMemento& memento, const Uri& uri)
{
    write(directories, uri, memento.toBytes());
}

void MemoryLocalLog::deleteDirectory(const Uri& uri)
{
    write(directories, uri, std::nullopt);
}

std::optional<FileStats> MemoryLocalLog::loadFile(const Uri& uri)
{
    return load<FileStats>(files, uri);
}

std::map<Uri, FileStats> MemoryLocalLog::loadFiles(const std::vector<Uri>& uris)
{
    return loadAll<FileStats>(files, uris);
}

void MemoryLocalLog::saveFile(const FileStats& stats, const Uri& uri)
{
    write(files, uri, stats.toBytes());
}

void MemoryLocalLog::deleteFileEntry(const Uri& uri)
{
    write(files, uri, std::nullopt);
}

std::unique_ptr<GroupInfoMemento> MemoryLocalLog::loadGroup(const Uri& uri)
{
    auto memento = load<GroupInfoMemento>(groups, uri);
    // A group without a row gives a null pointer, where the other loads of a single record give an
    // empty optional.
    return memento ? std::make_unique<GroupInfoMemento>(std::move(*memento)) : nullptr;
}

void MemoryLocalLog::saveGroup(const GroupInfoMemento& memento, const Uri& uri)
{
    write(groups, uri, memento.toBytes());
}

} // namespace Halmora::Testing
