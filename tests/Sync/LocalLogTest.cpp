/*
 * Exercises the local log, which keeps file stats, serializables, directories, settings and change
 * hints in SQLite files in a directory of its own. Tests write through one log object, then read
 * through a second one on the same directory or through plain SQL, so they see what is really
 * stored. The last test covers the SQLite wrapper alone, on a database in memory.
 */
#include "Sync/Log/SimpleLocalLog.h"
#include "support/Util/TestSupport.h"

#include <unistd.h>

namespace Halmora::Testing {
namespace {

using HighLevel::FileStats;
using HighLevel::SerializableMemento;
using Simple::SimpleLocalLog;
using Simple::SqlConnection;
using Simple::SqlError;
using Hints = std::set<LowLevel::ChangeHint>;

class LocalLog : public testing::Test {
protected:
    /// Runs the statement behind the log's back and returns its first value.
    std::string sql(const char* file, const std::string& statement)
    {
        // A separate connection sees only what has been committed to the file.
        SqlConnection connection;
        connection.open((directory / "log" / file).string());
        const auto cursor = connection.execQuery(statement);
        return std::string(cursor.eof() ? "" : cursor.getStringField(0));
    }

    // The order of these three members matters, since each is initialised from the one before it.
    TempDir directory;
    const std::wstring logDir = directory.wide() + L"log/";
    SimpleLocalLog log{logDir};
    // The quote, semicolon and dashes in b would break a statement that had the URI pasted into
    // its text.
    const Uri a{L"s:///share/a"}, b{L"s:///share/\u00E9';--"};
    const FileStats stats{1000, 5, std::string(64, '\0')};
};

TEST_F(LocalLog, KeepsRecordsAsBlobsInAPrivateDirectory)
{
    log.saveFile({}, a);
    // Saving again for the same URI replaces the empty stats.
    log.saveFile(stats, a);
    log.saveSerializables({{a, a}, {a, b}});
    log.saveDirectory({}, b);
    log.setSetting(1, L"12\u20AC");

    SimpleLocalLog reopened(logDir);
    EXPECT_EQ(reopened.loadFiles({a, b}), (std::map<Uri, FileStats>{{a, stats}}));
    EXPECT_EQ(reopened.listSerializables(), (std::set{a, b}));
    EXPECT_EQ(reopened.findDirectories({a, b}), std::set{b});
    EXPECT_EQ(reopened.getSetting(1), L"12\u20AC");
    // A URI with a null character appended is a different key; a comparison that stopped at the
    // null would find a's record.
    EXPECT_FALSE(reopened.loadFile(Uri(a.toString() + L'\0')));
    EXPECT_EQ(sql("file.db", "select uri || ' ' || typeof(data) || ' ' || hex(data) from Files"),
              "s:///share/a blob " + toHex(stats.toBytes()));
    EXPECT_EQ(std::filesystem::status(directory / "log").permissions(), std::filesystem::perms::owner_all);

    reopened.createTables(false);
    // The older object must see the emptied tables too, so it can't answer from memory.
    EXPECT_EQ(log.listSerializables(), std::set<Uri>());
    EXPECT_FALSE(log.loadFile(a));
    EXPECT_EQ(log.getSetting(1), L"");
}

TEST_F(LocalLog, OpensNoDirectoryThatIsntTheUsersOwn)
{
    namespace fs = std::filesystem;
    fs::create_directories(directory / "elsewhere");
    fs::create_directory_symlink(directory / "elsewhere", directory / "link");
    EXPECT_CODE(SimpleLocalLog(directory.wide() + L"link/"), HEC_LocalLogDatabaseError);
    // The refusal has to come before any database file is created behind the link.
    EXPECT_TRUE(fs::is_empty(directory / "elsewhere"));

    // A database that another user's file stands in for.
    fs::permissions(directory / "log/hint.db", fs::perms::all);
    SimpleLocalLog reopened(logDir);
    EXPECT_EQ(fs::status(directory / "log/hint.db").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() != 0)
        return; // Only root can give a file away.
    ASSERT_EQ(::chown((directory / "log/hint.db").c_str(), 65534, 65534), 0);
    EXPECT_CODE(SimpleLocalLog{logDir}, HEC_LocalLogDatabaseError);
}

TEST_F(LocalLog, ANewerChangeIsNotLostBehindAWaitingHint)
{
    log.addHints({{a, L"1"}, {b, L"1"}});
    // For a, a second etag arrives while the first still waits, so neither can be relied on and
    // the hint becomes NOTKNOWN. For b the same etag comes twice and changes nothing.
    log.addHints({{a, L"2"}, {b, L"1"}});
    EXPECT_EQ(log.getHints(), (Hints{{a, L"NOTKNOWN"}, {b, L"1"}}));

    log.markHintsSynced({a, b});
    // With no hint waiting any more, the new etag is stored as it is.
    log.addHints({{a, L"3"}});
    EXPECT_EQ(log.getHints(), (Hints{{a, L"3"}}));
}

TEST_F(LocalLog, AHintThatCannotBeStoredFailsTheWholeBatch)
{
    sql("hint.db", "create trigger Full before insert on Hints when new.etag='2' begin select raise(abort, "
                   "'full'); end");
    EXPECT_CODE(log.addHints({{a, L"1"}, {b, L"2"}}), HEC_LocalLogDatabaseError);
    // The trigger lets a's hint through, yet it must not stay once b's has failed.
    EXPECT_EQ(log.getHints(), Hints());
}

TEST_F(LocalLog, UpgradesHintsThatHaveNoEtag)
{
    // Dropping the column gives the table its shape without etags, so the row below has two
    // values. Opening the log must add the column and fill it.
    sql("hint.db", "alter table Hints drop column etag");
    sql("hint.db", "insert into Hints values ('s:///share/a', 0)");
    EXPECT_EQ(SimpleLocalLog(logDir).getHints(), (Hints{{a, L"NOTKNOWN"}}));
}

TEST_F(LocalLog, OnADamagedFileSingleReadersFindNothingAndTheOthersThrow)
{
    log.saveSerializable({a, b});
    writeFile(directory / "log/serializable.db", std::string(4096, 'x'));
    EXPECT_FALSE(log.loadSerializable(b));
    // An empty optional, not an empty set, so a damaged file can't pass for a log without records.
    EXPECT_FALSE(log.listSerializables());
    EXPECT_CODE(log.loadSerializables({b}), HEC_LocalLogDatabaseError);
    EXPECT_CODE(log.deleteSerializable(b), HEC_LocalLogDatabaseError);
    EXPECT_CODE(SimpleLocalLog(logDir), HEC_LocalLogDatabaseError);
}

TEST_F(LocalLog, RefusesNullUrisAndPathsWithoutASeparator)
{
    // The second URI of the pair is the record's key, so that is the one that must not be null.
    EXPECT_CODE(log.saveSerializable({a, emptyUri}), HEC_LocalLogSerializableUriNullError);
    EXPECT_CODE(log.saveFile(stats, emptyUri), HEC_LocalLogFileUriNullError);
    EXPECT_CODE(SimpleLocalLog(L""), HEC_LocalLogWrongLogPath);
    // The low byte of this character is 0x2F, the code of a slash, so a check on narrowed
    // characters would take it for a separator.
    EXPECT_CODE(SimpleLocalLog(directory.wide() + L"\u012F"), HEC_LocalLogWrongLogPath);
}

TEST(Sql, FailuresNameTheirCodeAndLeaveTheObjectsUsable)
{
    const auto fails = [](const char* message) {
        return testing::ThrowsMessage<SqlError>(testing::StrEq(message));
    };
    SqlConnection connection;
    EXPECT_THAT([&] { connection.execDML("vacuum"); }, fails("SQL_LAYER_ERROR[1000]: Database not open"));

    connection.open(":memory:");
    connection.execDML("create table T(n INTEGER PRIMARY KEY); insert into T values (1)");
    auto insert = connection.compileStatement("insert into T values (@n)");
    insert.bind(insert.bindParameterIndex("@n"), 1);
    EXPECT_THAT([&] { insert.execDML(); }, fails("SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: T.n"));
    // SQLite won't close a connection while a compiled statement is alive, and `insert` still is.
    EXPECT_THAT([&] { connection.close(); }, fails("SQL_LAYER_ERROR[1000]: Unable to close database"));
    EXPECT_THAT([&] { connection.execScalar("select n from T where n=9"); },
                fails("SQL_LAYER_ERROR[1000]: Invalid scalar query"));

    // The failed insert has left the statement ready to be bound and run again, and the failed
    // close has left the connection open. The rows 1 and 2 add up to 3.
    insert.bind(1, 2);
    EXPECT_EQ(insert.execDML(), 1);
    EXPECT_EQ(connection.execScalar("select sum(n) from T"), 3);
}

} // namespace
} // namespace Halmora::Testing
