#pragma once

#include "Util/NotCopyable.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

/// A thin layer over SQLite. No object is shared between threads, and every failure is a `SqlError`.
namespace Halmora::Simple {

class SqlError : public std::runtime_error {
public:
    /// The code of a misuse of this layer. All other codes are SQLite's.
    static constexpr int layerError = 1000;

    SqlError(int code, std::string_view detail);

    static const char* errorCodeAsString(int code);

    int errorCode() const { return code; }
    /// "SQLITE_BUSY[5]: database is locked"
    const char* errorMessage() const { return what(); }

private:
    int code;
};

using PreparedStatement = std::shared_ptr<sqlite3_stmt>;

/// Reads the rows of a statement forwards. What it hands out is valid until it moves or ends. When it ends,
/// the statement is ready to be bound and run again.
class SqlCursor : Util::NotCopyable {
public:
    /// Steps to the first row.
    explicit SqlCursor(PreparedStatement statement);
    ~SqlCursor();

    bool eof() const;
    /// After a failure the cursor is finalized.
    void nextRow();
    void finalize();

    int numFields() const;
    /// One of SQLite's five type codes.
    int fieldDataType(int column) const;
    int getIntField(int column) const;
    /// Both are empty for NULL, and when there is no row.
    std::string_view getStringField(int column) const;
    std::string_view getBlobField(int column) const;

private:
    sqlite3_stmt* statement() const;
    sqlite3_stmt* statementWith(int column) const;

    PreparedStatement preparedStatement;
    bool atEnd = true;
};

/// A prepared statement, to be bound and run any number of times. Values are bound as copies.
class SqlStatement {
public:
    explicit SqlStatement(PreparedStatement statement) : preparedStatement(std::move(statement)) {}

    /// The name includes its prefix: "@uri".
    int bindParameterIndex(const char* name) const;
    void bind(int index, const std::string& utf8Text);
    void bind(int index, const std::wstring& text);
    void bind(int index, int value);
    void bind(int index, const unsigned char* data, std::size_t length);

    /// Returns the number of rows changed.
    int execDML();
    SqlCursor execQuery();
    void finalize();

private:
    sqlite3_stmt* statement() const;

    PreparedStatement preparedStatement;
};

/// A connection to one database file. Closing it discards a transaction that wasn't committed.
class SqlConnection : Util::NotCopyable {
public:
    /// How long a statement waits for the lock of another connection.
    static constexpr int busyTimeoutMs = 60'000;

    SqlConnection() = default;
    ~SqlConnection();

    /// Creates the file when it is missing.
    void open(const std::wstring& path);
    void open(const std::string& utf8Path);
    /// Fails, and stays open, while a statement or cursor is alive.
    void close();

    /// Runs all statements of the text and returns the number of rows that the last one changed.
    int execDML(const std::string& sql);
    SqlStatement compileStatement(const std::string& sql);
    SqlCursor execQuery(const std::string& sql);
    /// The first column of the first row; 0 for NULL.
    int execScalar(const std::string& sql);
    bool tableExists(const std::string& table);

private:
    sqlite3* database() const;
    PreparedStatement compile(const std::string& sql);

    sqlite3* connection = nullptr;
};

} // namespace Halmora::Simple
