/*
 * Wraps SQLite's connection, statement and cursor handles and reports failures as `SqlError`. A
 * connection compiles SQL into a prepared statement, which is finalized when its last owner lets
 * go. A statement is bound and then run with `execDML` or `execQuery`; the cursor from `execQuery`
 * shares the statement and resets it at its end, which makes it ready for new values. Views
 * returned by a cursor point into SQLite's memory and are valid only until the cursor moves or
 * ends.
 */
#include "Sync/Log/Sql.h"

#include "Util/StringHelper.h"

#include <sqlite3.h>

namespace Halmora::Simple {
namespace {

// For errors that this layer finds itself, as opposed to those that SQLite returns.
SqlError misuse(std::string_view detail)
{
    return {SqlError::layerError, detail};
}

/// Resets the statement whose step has failed, and returns the reason.
SqlError stepError(sqlite3_stmt* statement)
{
    // The reset returns the code of the failed step and leaves the statement ready to run again.
    const int code = sqlite3_reset(statement);
    return {code, sqlite3_errmsg(sqlite3_db_handle(statement))};
}

sqlite3_stmt* required(const PreparedStatement& statement)
{
    if (!statement)
        throw misuse("Null Virtual Machine pointer");
    return statement.get();
}

void checkBinding(int code, const char* type)
{
    if (code != SQLITE_OK)
        throw SqlError(code, std::string("Error binding ") + type + " param");
}

std::string toUtf8(const std::wstring& text)
{
    try {
        return StringHelper::toUtf8(text);
    } catch (const std::exception&) {
        // As an `SqlError`, a failed conversion is handled by callers like any other database
        // error.
        throw misuse("String conversion failed");
    }
}

} // namespace

// Code 5 with the detail "database is locked" gives "SQLITE_BUSY[5]: database is locked".
SqlError::SqlError(int code, std::string_view detail)
    : std::runtime_error(errorCodeAsString(code) + ('[' + std::to_string(code)).append("]: ").append(detail)),
      code(code)
{}

const char* SqlError::errorCodeAsString(int code)
{
    static constexpr const char* failures[] = {
        "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
        "SQLITE_RANGE"};
    // The names are indexed by their codes from 0 to `SQLITE_RANGE`, so a missing or surplus entry
    // stops the build.
    static_assert(std::size(failures) == SQLITE_RANGE + 1);

    switch (code) {
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case layerError: return "SQL_LAYER_ERROR";
    // Codes beyond the table, extended ones included, have no name here, but the message still
    // carries the number.
    default: return code >= SQLITE_OK && code <= SQLITE_RANGE ? failures[code] : "UNKNOWN_ERROR";
    }
}

SqlCursor::SqlCursor(PreparedStatement statement) : preparedStatement(std::move(statement))
{
    // The first step is taken at once, so a new cursor stands on the first row or at the end.
    nextRow();
}

SqlCursor::~SqlCursor()
{
    finalize();
}

sqlite3_stmt* SqlCursor::statement() const
{
    return required(preparedStatement);
}

sqlite3_stmt* SqlCursor::statementWith(int column) const
{
    // Checks the column but not the row: the column count is the same for an empty result, so
    // callers ask `eof` first where there may be no row.
    if (column < 0 || column >= numFields())
        throw misuse("Invalid field index requested");
    return statement();
}

bool SqlCursor::eof() const
{
    // Called for its check alone: a finalized cursor throws and doesn't report an end.
    statement();
    return atEnd;
}

void SqlCursor::nextRow()
{
    // Not to be called again at the end, because SQLite would then start the query over.
    const int result = sqlite3_step(statement());
    atEnd = result != SQLITE_ROW;
    // The cursor gives up its statement, so later calls on it throw. The temporary keeps the
    // statement alive until the error has been read, also when the cursor was its last owner.
    if (atEnd && result != SQLITE_DONE)
        throw stepError(std::exchange(preparedStatement, nullptr).get());
}

void SqlCursor::finalize()
{
    // A statement may outlive its cursor, and without the reset it would refuse new bindings.
    // SQLite ignores a null pointer here.
    sqlite3_reset(preparedStatement.get());
    preparedStatement = nullptr;
}

int SqlCursor::numFields() const
{
    return sqlite3_column_count(statement());
}

int SqlCursor::fieldDataType(int column) const
{
    return sqlite3_column_type(statementWith(column), column);
}

int SqlCursor::getIntField(int column) const
{
    return sqlite3_column_int(statementWith(column), column);
}

std::string_view SqlCursor::getStringField(int column) const
{
    // The text is fetched before its length, because fetching may convert the value and so change
    // its size. The length covers embedded NULs, and a NULL field gives an empty view.
    const unsigned char* text = sqlite3_column_text(statementWith(column), column);
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement(), column))};
}

std::string_view SqlCursor::getBlobField(int column) const
{
    const void* data = sqlite3_column_blob(statementWith(column), column);
    return {static_cast<const char*>(data),
            static_cast<std::size_t>(sqlite3_column_bytes(statement(), column))};
}

sqlite3_stmt* SqlStatement::statement() const
{
    return required(preparedStatement);
}

int SqlStatement::bindParameterIndex(const char* name) const
{
    const int index = sqlite3_bind_parameter_index(statement(), name);
    // SQLite counts parameters from 1 and returns 0 for an unknown name. The name includes its
    // prefix, as in "@uri".
    if (index == 0)
        throw misuse(std::string("Parameter '") + name + "' is not valid for this statement");
    return index;
}

void SqlStatement::bind(int index, const std::string& utf8Text)
{
    // With its length: a peer's Uri with a NUL in it must not stand for the key of another object.
    checkBinding(sqlite3_bind_text64(statement(), index, utf8Text.data(), utf8Text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8),
                 "string");
}

void SqlStatement::bind(int index, const std::wstring& text)
{
    // The converted text is a temporary, which is fine because SQLite makes its own copy of it.
    bind(index, toUtf8(text));
}

void SqlStatement::bind(int index, int value)
{
    checkBinding(sqlite3_bind_int(statement(), index, value), "int");
}

void SqlStatement::bind(int index, const unsigned char* data, std::size_t length)
{
    // An empty block has a null pointer, which would bind NULL.
    checkBinding(length == 0 ? sqlite3_bind_zeroblob(statement(), index, 0)
                             : sqlite3_bind_blob64(statement(), index, data, length, SQLITE_TRANSIENT),
                 "blob");
}

int SqlStatement::execDML()
{
    // The statement must return no rows, since a row counts as failure. After success it is reset
    // but keeps its bindings, so a loop need only bind what changes.
    if (sqlite3_step(statement()) != SQLITE_DONE || sqlite3_reset(statement()) != SQLITE_OK)
        throw stepError(statement());
    return sqlite3_changes(sqlite3_db_handle(statement()));
}

SqlCursor SqlStatement::execQuery()
{
    // The cursor shares this statement, so only one should be in use at a time, and it must end
    // before the next binding.
    return SqlCursor(preparedStatement);
}

void SqlStatement::finalize()
{
    preparedStatement = nullptr;
}

SqlConnection::~SqlConnection()
{
    // Unlike `sqlite3_close`, this also accepts a connection whose statements are still alive and
    // lets it go with the last of them. An open transaction is rolled back.
    sqlite3_close_v2(connection);
}

sqlite3* SqlConnection::database() const
{
    if (!connection)
        throw misuse("Database not open");
    return connection;
}

void SqlConnection::open(const std::wstring& path)
{
    open(toUtf8(path));
}

void SqlConnection::open(const std::string& utf8Path)
{
    close();
    // Without SQLite's own mutex, a connection may be used by only one thread at a time.
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // SQLite usually provides a handle even when opening fails. The message is read from it, and
    // the destructor or the next `open` closes it.
    if (const int code = sqlite3_open_v2(utf8Path.c_str(), &connection, flags, nullptr); code != SQLITE_OK)
        throw SqlError(code, sqlite3_errmsg(connection));
    // Makes a statement wait for another connection's lock for up to this time before it fails as
    // busy.
    sqlite3_busy_timeout(connection, busyTimeoutMs);
}

void SqlConnection::close()
{
    // Fails while a statement is still alive, and then the connection is kept. Closing one that
    // was never opened does nothing.
    if (sqlite3_close(connection) != SQLITE_OK)
        throw misuse("Unable to close database");
    connection = nullptr;
}

int SqlConnection::execDML(const std::string& sql)
{
    if (const int code = sqlite3_exec(database(), sql.c_str(), nullptr, nullptr, nullptr); code != SQLITE_OK)
        throw SqlError(code, sqlite3_errmsg(connection));
    return sqlite3_changes(connection);
}

PreparedStatement SqlConnection::compile(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    // Compiles only the first statement in the text, whereas `execDML` runs all of them.
    if (const int code = sqlite3_prepare_v2(database(), sql.c_str(), -1, &statement, nullptr);
        code != SQLITE_OK)
        throw SqlError(code, sqlite3_errmsg(connection));
    return {statement, sqlite3_finalize};
}

SqlStatement SqlConnection::compileStatement(const std::string& sql)
{
    return SqlStatement(compile(sql));
}

SqlCursor SqlConnection::execQuery(const std::string& sql)
{
    return SqlCursor(compile(sql));
}

int SqlConnection::execScalar(const std::string& sql)
{
    const SqlCursor cursor = execQuery(sql);
    if (cursor.eof() || cursor.numFields() < 1)
        throw misuse("Invalid scalar query");
    return cursor.getIntField(0);
}

bool SqlConnection::tableExists(const std::string& table)
{
    SqlStatement query =
        compileStatement("select count(*) from sqlite_master where type='table' and name=@name");
    query.bind(query.bindParameterIndex("@name"), table);
    // A count returns one row even when nothing matches, so no check for the end is needed.
    return query.execQuery().getIntField(0) > 0;
}

} // namespace Halmora::Simple
