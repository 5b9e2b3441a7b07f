/*
 * Runs each piece of work on a log's database file in a connection and a transaction of its own,
 * and builds a table of encoded records on top of that. Reads and writes both pass through `run`,
 * which takes the mutex, opens the file, begins, calls the operation, commits and turns SQL errors
 * into `HEC_LocalLogDatabaseError`. `RecordTable` adds the statements for rows keyed by Uri and
 * goes through `read` and `write` of the database it refers to. The mutex isn't recursive, so an
 * operation must use the connection it is given and not call the same `LogDatabase` again.
 */
#include "Sync/Log/LogDatabase.h"

#include "Util/Logging.h"
#include "Util/Serialization/OwnDirectory.h"

namespace Halmora::Simple {
namespace {

/// False after a database error, which is logged.
bool succeeds(const std::function<void()>& step)
{
    // Only the database error is swallowed. Anything else that the step throws still reaches the
    // caller.
    try {
        step();
        return true;
    } catch (const T_DerivedHalmoraError<HEC_LocalLogDatabaseError>& error) {
        HALMORA_LOG(Warning, error);
        return false;
    }
}

} // namespace

void LogDatabase::run(const char* begin, const Operation& operation)
{
    const std::lock_guard lock(mutex);
    if (!isOwn) {
        // Whatever the umask: the records hold keys. The journals that the database makes take its mode.
        try {
            Util::makeOwnFile(StringHelper::toUtf8(path));
        } catch (const std::filesystem::filesystem_error& error) {
            throw HALMORA_ERROR(HEC_LocalLogDatabaseError).addParameter("Description", error.what());
        }
        // Set only after success, so a failed attempt is repeated by the next call.
        isOwn = true;
    }
    try {
        // Declared inside the try block, so an exception from the operation closes the connection
        // before the commit, and SQLite rolls the transaction back.
        SqlConnection connection;
        connection.open(path);
        connection.execDML(begin);
        operation(connection);
        connection.execDML("COMMIT TRANSACTION");
    } catch (const SqlError& error) {
        throw HALMORA_ERROR(HEC_LocalLogDatabaseError)
            .addParameter("DatabaseErrorCode", error.errorCode())
            .addParameter("DatabaseErrorMessage", error.errorMessage());
    }
}

void LogDatabase::read(const Operation& operation)
{
    run("BEGIN TRANSACTION", operation);
}

bool LogDatabase::tryRead(const Operation& operation)
{
    // What the operation had collected before the error stays in the caller's variables, so the
    // result tells whether it is complete.
    return succeeds([&] { read(operation); });
}

void LogDatabase::write(const Operation& operation)
{
    // A transaction that starts by reading isn't allowed to wait for another writer later.
    run("BEGIN IMMEDIATE TRANSACTION", operation);
}

void LogDatabase::createTable(const std::string& name, const std::string& columns, bool keepExisting)
{
    // Check, drop and creation share one write transaction. Another process therefore can't create
    // the table between the check and the creation, or find it missing in between.
    write([&](SqlConnection& connection) {
        if (!keepExisting)
            connection.execDML("drop table if exists " + name);
        if (!connection.tableExists(name))
            connection.execDML("create table " + name + columns);
    });
}

SqlStatement& withUri(SqlStatement& statement, const Uri& uri)
{
    statement.bind(statement.bindParameterIndex("@uri"), uri.toString());
    return statement;
}

RecordTable::RecordTable(LogDatabase& database, std::string name, void (*refuseNullUri)())
    : database(database), name(std::move(name)), refuseNullUri(refuseNullUri)
{}

void RecordTable::create(bool keepExisting)
{
    database.createTable(name, "(uri VARCHAR PRIMARY KEY NOT NULL, data VARCHAR NOT NULL)", keepExisting);
}

std::vector<RecordTable::Row> RecordTable::load(std::span<const Uri> uris)
{
    std::vector<Row> rows;
    rows.reserve(uris.size());
    const auto readRows = [&](SqlConnection& connection) {
        SqlStatement select = connection.compileStatement("select data from " + name + " WHERE uri=@uri");
        for (const Uri& uri : uris) {
            // The cursor ends with each pass and resets the statement, which SQLite requires
            // before the next Uri can be bound.
            const SqlCursor cursor = withUri(select, uri).execQuery();
            // A record without bytes counts as no record. The view points into SQLite's memory, so
            // the bytes are taken while the cursor lives.
            if (const std::string_view data = cursor.getBlobField(0); !data.empty())
                rows.push_back({uri, toBytes(data)});
        }
    };
    if (!uris.empty())
        database.read(readRows);
    return rows;
}

std::optional<SecByteBlock> RecordTable::tryLoad(const Uri& uri)
{
    std::vector<Row> rows;
    const bool found = succeeds([&] { rows = load({&uri, 1}); }) && !rows.empty();
    return found ? std::optional(rows.front().data) : std::nullopt;
}

void RecordTable::save(std::span<const Row> rows)
{
    // The whole batch is checked before the database is opened: with a null Uri in the third row,
    // the first two aren't written either.
    for (const Row& row : rows) {
        if (row.uri == emptyUri)
            refuseNullUri();
    }
    if (rows.empty())
        return;

    database.write([&](SqlConnection& connection) {
        // Both uses of "@data" share one parameter. A row that already holds the same bytes is
        // left alone, and of two rows with one Uri the later wins.
        SqlStatement upsert =
            connection.compileStatement("insert into " + name + " (uri, data) VALUES (@uri, @data)" +
                                        " on conflict (uri) do update set data=@data where data!=@data");
        for (const Row& row : rows) {
            upsert.bind(upsert.bindParameterIndex("@data"), row.data.data(), row.data.size());
            withUri(upsert, row.uri).execDML();
        }
    });
}

void RecordTable::remove(std::span<const Uri> uris)
{
    if (uris.empty())
        return;
    database.write([&](SqlConnection& connection) {
        SqlStatement erase = connection.compileStatement("delete from " + name + " where uri=@uri");
        for (const Uri& uri : uris)
            withUri(erase, uri).execDML();
    });
}

} // namespace Halmora::Simple
