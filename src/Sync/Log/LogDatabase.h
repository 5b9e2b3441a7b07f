#pragma once

#include "Sync/Log/Sql.h"
#include "Util/Uri.h"

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace Halmora::Simple {

/// One database file of a local log. Each operation has the file's mutex, a connection and a transaction to
/// itself; nothing stays open in between.
class LogDatabase : Util::NotCopyable {
public:
    using Operation = std::function<void(SqlConnection&)>;

    explicit LogDatabase(std::wstring path) : path(std::move(path)) {}

    /// A database error throws `HEC_LocalLogDatabaseError`.
    void read(const Operation& operation);
    /// False after a database error, which is logged.
    bool tryRead(const Operation& operation);
    /// All or nothing. A database error throws `HEC_LocalLogDatabaseError`.
    void write(const Operation& operation);

    /// Makes the table when it is missing. Without `keepExisting`, makes it anew.
    void createTable(const std::string& name, const std::string& columns, bool keepExisting);

private:
    void run(const char* begin, const Operation& operation);

    const std::wstring path;
    std::mutex mutex;
    /// Guarded by the mutex: whether the file has been made the user's alone.
    bool isOwn = false;
};

/// Binds the text form of the Uri to "@uri".
SqlStatement& withUri(SqlStatement& statement, const Uri& uri);

/// A table of encoded records under their objects' Uris.
class RecordTable {
public:
    struct Row {
        Uri uri;
        SecByteBlock data;
    };

    /// Saving under the null Uri throws what `refuseNullUri` throws.
    RecordTable(LogDatabase& database, std::string name, void (*refuseNullUri)());

    void create(bool keepExisting);

    /// The rows that exist.
    std::vector<Row> load(std::span<const Uri> uris);
    /// Nothing also after a database error, which is logged.
    std::optional<SecByteBlock> tryLoad(const Uri& uri);
    void save(std::span<const Row> rows);
    void remove(std::span<const Uri> uris);

private:
    LogDatabase& database;
    const std::string name;
    void (*const refuseNullUri)();
};

} // namespace Halmora::Simple
