/*
 * Keeps a Caskel's local log by mapping each kind of record to a table in one of five database
 * files. Single records and batches go through the `RecordTable` members, which store encoded
 * bytes under a Uri, while hints and settings have statements of their own. Groups, listings and
 * settings share one file and so wait for each other's transactions. A transaction covers one file
 * only, so a call that touches several files can succeed in part. Loads of single records, hints
 * and settings log a database error and return nothing or less, whereas batch loads and writes
 * throw.
 */
#include "Sync/Log/SimpleLocalLog.h"

#include "HighLevel/GroupInfoMemento.h"
#include "Sync/Disk/LocalFileSystem.h"
#include "Util/Logging.h"
#include "Util/Serialization/OwnDirectory.h"

#include <filesystem>

namespace Halmora::Simple {
namespace {

using namespace HighLevel;
using LowLevel::ChangeHint;

std::wstring makePrivateDirectory(std::wstring logDir)
{
    // An empty path fails here too, so `back()` below has a character to replace.
    if (!logDir.ends_with(L'/') && !logDir.ends_with(L'\\')) {
        throw HALMORA_ERROR(HEC_LocalLogWrongLogPath)
            .addParameter("Path", logDir)
            .addParameter("Description", "logPath does not end with / character");
    }
    // Only the last separator changes: `a\b\` becomes `a\b/`, and the file names are appended to
    // that.
    logDir.back() = L'/';

    try {
        Util::makeOwnDirectory(StringHelper::toUtf8(logDir));
    } catch (const std::filesystem::filesystem_error& error) {
        throw HALMORA_ERROR(HEC_LocalLogDatabaseError)
            .addParameter("Path", logDir)
            .addParameter("Description", error.what());
    }
    return logDir;
}

// Gives each table a plain function that throws its own error code, as `RecordTable` takes a
// function pointer.
template <HalmoraErrorCode Code>
void refuse()
{
    throw HALMORA_ERROR(Code);
}

template <class Record>
std::optional<Record> loadOne(RecordTable& table, const Uri& uri)
{
    // Nothing means no record or a logged database error. An exception from decoding the bytes
    // isn't caught and reaches the caller.
    const auto data = table.tryLoad(uri);
    return data ? std::make_optional<Record>(*data) : std::nullopt;
}

template <class Record>
std::map<Uri, Record> loadMany(RecordTable& table, const std::vector<Uri>& uris)
{
    std::map<Uri, Record> records;
    // Unlike `loadOne`, this throws on a database error, so a Uri absent from the map had no
    // record. A Uri asked for twice yields two rows and one map entry.
    for (RecordTable::Row& row : table.load(uris))
        records.try_emplace(std::move(row.uri), row.data);
    return records;
}

void saveOne(RecordTable& table, const RecordTable::Row& row)
{
    table.save({&row, 1});
}

// Expects the Uri in the first column of the query.
Uri uriIn(const SqlCursor& cursor)
{
    return Uri(StringHelper::toWide(cursor.getStringField(0)));
}

} // namespace

// The member order in the class matters. `logDir` comes first, because the database paths are
// built from it and its initializer makes the directory, and the databases precede the tables that
// refer to them.
SimpleLocalLog::SimpleLocalLog(const std::wstring& logDir)
    : logDir(makePrivateDirectory(logDir)),
      serializables(serializableDb, "Serializables", refuse<HEC_LocalLogSerializableUriNullError>),
      directories(directoryDb, "Directories", refuse<HEC_LocalLogDirectoryUriNullError>),
      files(fileDb, "Files", refuse<HEC_LocalLogFileUriNullError>),
      groups(dataDb, "Groups", refuse<HEC_LocalLogGroupUriNullError>),
      listedHere(dataDb, "ListedHere", refuse<HEC_LocalLogSerializableUriNullError>)
{
    createTables(true);
}

void SimpleLocalLog::discard(const std::wstring& logDir)
{
    // What stays shows as a database error next.
    std::error_code ignored;
    // A directory that can't be listed gives an empty loop.
    for (const auto& entry : std::filesystem::directory_iterator(StringHelper::toUtf8(logDir), ignored)) {
        if (entry.path().extension() == ".db")
            std::filesystem::remove(entry.path(), ignored);
    }
}

void SimpleLocalLog::createTables(bool keepExisting)
{
    serializables.create(keepExisting);
    directories.create(keepExisting);
    files.create(keepExisting);
    hintDb.createTable("Hints", "(uri VARCHAR PRIMARY KEY NOT NULL, sync BOOLEAN NOT NULL)", keepExisting);
    groups.create(keepExisting);
    listedHere.create(keepExisting);
    dataDb.createTable("Settings", "(key INTEGER PRIMARY KEY NOT NULL, value VARCHAR NOT NULL)",
                       keepExisting);
    // Has to follow the creation of "Hints", which is made without the column, also when the table
    // has just been dropped and made anew.
    addEtagColumn();
}

// Older logs lack the column, and new ones get it in the same way.
void SimpleLocalLog::addEtagColumn()
{
    const auto addIfMissing = [](SqlConnection& connection) {
        // Looking and altering happen in one write transaction, so two processes that open the
        // same log can't both add the column. Hints stored before get the default as their etag.
        if (connection.execScalar("select count(*) from pragma_table_info('Hints') where name='etag'") == 0)
            connection.execDML("alter table Hints add column etag VARCHAR NOT NULL default NOTKNOWN");
    };
    try {
        hintDb.write(addIfMissing);
    } catch (const T_DerivedHalmoraError<HEC_LocalLogDatabaseError>& error) {
        // Only the hints need the column, and storing one reports its lack.
        HALMORA_LOG(Warning, error);
    }
}

std::optional<SerializableMemento> SimpleLocalLog::loadSerializable(const Uri& uri)
{
    return loadOne<SerializableMemento>(serializables, uri);
}

std::map<Uri, SerializableMemento> SimpleLocalLog::loadSerializables(const std::vector<Uri>& uris)
{
    return loadMany<SerializableMemento>(serializables, uris);
}

std::optional<std::set<Uri>> SimpleLocalLog::listSerializables()
{
    std::set<Uri> uris;
    const bool complete = serializableDb.tryRead([&](SqlConnection& connection) {
        for (SqlCursor cursor = connection.execQuery("select uri from Serializables"); !cursor.eof();
             cursor.nextRow())
            uris.insert(uriIn(cursor));
    });
    // An empty set means that there are no records, and nothing means that the listing failed. A
    // partly filled set is never returned.
    return complete ? std::optional(std::move(uris)) : std::nullopt;
}

void SimpleLocalLog::saveSerializable(const SerializableMemento& memento)
{
    saveOne(serializables, {memento.ownUri, memento.toBytes()});
}

void SimpleLocalLog::saveSerializables(const std::vector<SerializableMemento>& mementos)
{
    // Saved as one batch, so either all of the mementos are stored or none.
    std::vector<RecordTable::Row> rows;
    rows.reserve(mementos.size());
    for (const SerializableMemento& memento : mementos)
        rows.push_back({memento.ownUri, memento.toBytes()});
    serializables.save(rows);
}

void SimpleLocalLog::deleteSerializable(const Uri& uri)
{
    serializables.remove({&uri, 1});
}

std::optional<DirectoryMemento> SimpleLocalLog::loadDirectory(const Uri& uri)
{
    return loadOne<DirectoryMemento>(directories, uri);
}

std::set<Uri> SimpleLocalLog::findDirectories(const std::vector<Uri>& uris)
{
    std::set<Uri> found;
    if (uris.empty())
        return found;
    // Only asks whether a row exists and decodes nothing. An error throws, so it can't pass for a
    // missing directory.
    directoryDb.read([&](SqlConnection& connection) {
        SqlStatement select = connection.compileStatement("select uri from Directories WHERE uri=@uri");
        for (const Uri& uri : uris) {
            if (!withUri(select, uri).execQuery().eof())
                found.insert(uri);
        }
    });
    return found;
}

void SimpleLocalLog::saveDirectory(const DirectoryMemento& memento, const Uri& uri)
{
    saveOne(directories, {uri, memento.toBytes()});
}

void SimpleLocalLog::deleteDirectory(const Uri& uri)
{
    directories.remove({&uri, 1});
}

std::optional<FileStats> SimpleLocalLog::loadFile(const Uri& uri)
{
    return loadOne<FileStats>(files, uri);
}

std::map<Uri, FileStats> SimpleLocalLog::loadFiles(const std::vector<Uri>& uris)
{
    return loadMany<FileStats>(files, uris);
}

void SimpleLocalLog::saveFile(const FileStats& stats, const Uri& uri)
{
    saveOne(files, {uri, stats.toBytes()});
}

void SimpleLocalLog::deleteFileEntry(const Uri& uri)
{
    files.remove({&uri, 1});
}

void SimpleLocalLog::deleteRecords(const std::vector<Uri>& uris)
{
    // Three files mean three transactions. When the second throws, the file records are gone and
    // the serializables are still there. Repeating the call is harmless, since removing a missing
    // row is no error.
    files.remove(uris);
    directories.remove(uris);
    serializables.remove(uris);
}

std::unique_ptr<GroupInfoMemento> SimpleLocalLog::loadGroup(const Uri& uri)
{
    const auto data = groups.tryLoad(uri);
    return data ? std::make_unique<GroupInfoMemento>(*data) : nullptr;
}

void SimpleLocalLog::saveGroup(const GroupInfoMemento& memento, const Uri& uri)
{
    saveOne(groups, {uri, memento.toBytes()});
}

void SimpleLocalLog::deleteGroupEntry(const Uri& uri)
{
    groups.remove({&uri, 1});
}

void SimpleLocalLog::addHints(const std::set<ChangeHint>& hints)
{
    hintDb.write([&](SqlConnection& connection) {
        // Synced hints must go first. The conflict clause below leaves `sync` as it is, so a new
        // hint would otherwise stay hidden behind a synced row with the same Uri.
        connection.execDML("delete from Hints WHERE sync=1");
        // With a pending hint of etag A, another A changes nothing, and a B turns the etag into
        // NOTKNOWN. Had the first hint been synced, its row would be gone by now and B would be
        // stored as it is.
        SqlStatement insert =
            connection.compileStatement("insert into Hints (uri, sync, etag) VALUES (@uri, 0, @etag)"
                                        " on conflict (uri) do update set etag='NOTKNOWN' where etag!=@etag");
        for (const ChangeHint& hint : hints) {
            insert.bind(insert.bindParameterIndex("@etag"), hint.etag);
            withUri(insert, hint.uri).execDML();
        }
    });
}

std::set<ChangeHint> SimpleLocalLog::getHints()
{
    std::set<ChangeHint> hints;
    // The result of `tryRead` is dropped, so after a logged error the set may be empty or hold
    // only some of the pending hints.
    hintDb.tryRead([&](SqlConnection& connection) {
        for (SqlCursor cursor = connection.execQuery("select uri, etag from Hints WHERE sync=0");
             !cursor.eof(); cursor.nextRow())
            hints.insert({uriIn(cursor), StringHelper::toWide(cursor.getStringField(1))});
    });
    return hints;
}

void SimpleLocalLog::markHintSynced(const Uri& uri)
{
    markHintsSynced({uri});
}

void SimpleLocalLog::markHintsSynced(const std::set<Uri>& uris)
{
    hintDb.write([&](SqlConnection& connection) {
        // The row only leaves the pending ones here; the next `addHints` deletes it. A Uri without
        // a hint changes nothing.
        SqlStatement update = connection.compileStatement("update Hints set sync=1 where uri=@uri");
        for (const Uri& uri : uris)
            withUri(update, uri).execDML();
    });
}

void SimpleLocalLog::addListedHere(const Uri& directory, const std::vector<Uri>& children)
{
    const SecByteBlock parent = toBytes(StringHelper::toUtf8(directory.toString()));
    std::vector<RecordTable::Row> rows;
    rows.reserve(children.size());
    // There is one row for each child, so a child listed again under another directory keeps only
    // the latest one.
    for (const Uri& child : children)
        rows.push_back({child, parent});
    listedHere.save(rows);
}

bool SimpleLocalLog::isListedHere(const Uri& uri)
{
    // Throws on a database error and doesn't answer false.
    return !listedHere.load({&uri, 1}).empty();
}

void SimpleLocalLog::forgetListedHere(const std::vector<Uri>& uris)
{
    listedHere.remove(uris);
}

void SimpleLocalLog::setSetting(int key, const std::wstring& value)
{
    // Stored as a blob with its length, so an empty value becomes an empty blob, which the NOT
    // NULL column accepts.
    const SecByteBlock bytes = toBytes(StringHelper::toUtf8(value));
    dataDb.write([&](SqlConnection& connection) {
        SqlStatement upsert =
            connection.compileStatement("insert into Settings (key, value) VALUES (@key, @value)"
                                        " on conflict (key) do update set value=@value where value!=@value");
        upsert.bind(upsert.bindParameterIndex("@key"), key);
        upsert.bind(upsert.bindParameterIndex("@value"), bytes.data(), bytes.size());
        upsert.execDML();
    });
}

std::wstring SimpleLocalLog::getSetting(int key)
{
    std::wstring value;
    dataDb.tryRead([&](SqlConnection& connection) {
        SqlStatement select = connection.compileStatement("select value from Settings WHERE key=@key");
        select.bind(select.bindParameterIndex("@key"), key);
        // The view belongs to the temporary cursor, so the text is converted within the same
        // expression. An empty result can also stand for an unknown key or a logged error.
        value = StringHelper::toWideLossy(select.execQuery().getBlobField(0));
    });
    return value;
}

} // namespace Halmora::Simple
