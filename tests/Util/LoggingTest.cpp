/*
 * Runs the logger in a temporary folder and reads back the CSV files that it leaves, then checks
 * how scope guards treat a failing or interrupted roll-back. Running files lie in Logs/tmp, and
 * stopping the log brings them into Logs, so a test must stop it before it looks for finished
 * records. The logger serves the whole process, and so the fixture stops it after each test.
 */
#include "Util/Logging.h"

#include "Util/ScopeGuard.h"
#include "support/Util/TestSupport.h"

#include <boost/thread/thread.hpp>

#include <latch>

#include <sys/stat.h>
#include <unistd.h>

namespace Halmora::Testing {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class Logging : public testing::Test {
protected:
    // Runs before the members are destroyed, so no log is still being written when the temporary
    // directory goes.
    ~Logging() override { Util::stopLogging(); }

    // The accent checks that a path outside ASCII reaches the disk as UTF-8. The logs go into Logs
    // beside the profile folder, not into it.
    void start(bool verbose) { Util::initLogging(directory.wide() + L"\u00E9/profile/", verbose); }

    /// The finished logs whose names match, joined.
    std::string finished(const std::string& pattern)
    {
        // Brings the files out of tmp, which the loop below doesn't enter. A further call finds
        // the log already stopped and only reads again.
        Util::stopLogging();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            if (testing::Value(entry.path().filename().string(), testing::MatchesRegex(pattern)))
                text += readFile(entry.path());
        }
        return text;
    }

    TempDir directory;
    const std::filesystem::path logs = directory / "\xC3\xA9/Logs";
};

void inner()
{
    HALMORA_LOG_SCOPE();
    HALMORA_LOG(Error, L"a \"quoted\" \u00E9, ", 42, " \xFF");
}

void outer()
{
    HALMORA_LOG_SCOPE();
    inner();
}

TEST_F(Logging, WritesFiveQuotedFieldsUnderAHeader)
{
    start(false);
    outer();
    // The scope lists the innermost function first. A quote inside a field is doubled, and the
    // byte FF, which is not UTF-8, comes out as U+FFFD.
    EXPECT_THAT(finished("errorLog_[0-9]{8}_00.csv"),
                testing::MatchesRegex("TimeStamp;Severity;FileLine;Scope;Message\n"
                                      "\"[0-9]{2}.[0-9]{2}.[0-9]{4} [0-9:]{8}.[0-9]{6}\";\"Error\";"
                                      "\"[^\"]*LoggingTest.cpp [0-9]+. line\";\"[^<]*inner..<-[^<]*outer..\";"
                                      "\"a \"\"quoted\"\" \xC3\xA9, 42 \xEF\xBF\xBD\"\n"));
}

TEST_F(Logging, EachFileKeepsItsOwnSeverities)
{
    start(true);
    HALMORA_LOG(Normal, "plain");
    HALMORA_LOG(Notification, "notice");
    HALMORA_LOG(Warning, "warning");
    EXPECT_THAT(finished("errorLog.*"), AllOf(HasSubstr("warning"), Not(HasSubstr("notice"))));
    EXPECT_THAT(finished("onlyNormalLog.*"), AllOf(HasSubstr("plain"), Not(HasSubstr("notice"))));
    EXPECT_THAT(finished("traceLog.*"), AllOf(HasSubstr("plain"), HasSubstr("notice"), HasSubstr("warning")));
}

TEST_F(Logging, KeepsWhatACrashLeftAndReplacesItsFilesOnRestart)
{
    writeFile(logs / "errorLog_20200101_03.csv", "finished\n");
    writeFile(logs / "tmp/errorLog_20200101_03.csv", "same name\n");
    // The highest number left behind sets the next one, whatever its date: after 40 the first
    // start gets 41 and the restart 42. The file with the same name as a finished one must be kept
    // beside it, not replace it.
    writeFile(logs / "tmp/errorLog_20200101_40.csv", "crashed\n");
    start(false);
    HALMORA_LOG(Error, "first");
    start(false);
    HALMORA_LOG(Error, "second");

    EXPECT_THAT(finished("errorLog_20200101.*"),
                AllOf(HasSubstr("finished"), HasSubstr("same name"), HasSubstr("crashed")));
    EXPECT_THAT(finished("errorLog.*_41.csv"), AllOf(HasSubstr("first"), Not(HasSubstr("second"))));
    EXPECT_THAT(finished("errorLog.*_42.csv"), HasSubstr("second"));
}

TEST_F(Logging, ARunningFileStaysWithinTheLimitOfItsCollector)
{
    // In verbose mode the smallest limit of the logs, that of the trace, binds them all.
    constexpr std::uintmax_t limit = 10 << 20;
    start(true);
    const std::string record(4096, 'x');
    // Writes 15 MiB of text, half as much again as the limit, in 3841 records of 4 KiB.
    for (std::uintmax_t written = 0; written <= limit + limit / 2; written += record.size())
        HALMORA_LOG(Normal, record);

    for (const auto& entry : std::filesystem::directory_iterator(logs / "tmp"))
        EXPECT_LE(entry.file_size(), limit) << entry.path().filename();
    Util::stopLogging();
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        total += entry.is_regular_file() ? entry.file_size() : 0;
    EXPECT_LE(total, limit);
}

TEST_F(Logging, TheLogsAreTheUsersAloneWhateverTheUmask)
{
    using std::filesystem::perms;
    // This umask alone would leave folders at 755 and files at 644, so the narrower modes must
    // come from the logger.
    const mode_t usual = ::umask(022);
    const Util::ScopeGuard restore([&] { ::umask(usual); });
    start(true);
    // Between them the two records reach all three logs of verbose mode.
    HALMORA_LOG(Warning, "a path");
    HALMORA_LOG(Normal, "an address");

    const auto modeOf = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions();
    };
    EXPECT_EQ(modeOf(logs), perms::owner_all);
    EXPECT_EQ(modeOf(logs / "tmp"), perms::owner_all);
    const auto expectPrivateFiles = [&](const std::filesystem::path& directory) {
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (!entry.is_regular_file())
                continue;
            ++files;
            EXPECT_EQ(modeOf(entry), perms::owner_read | perms::owner_write) << entry.path();
        }
        // Without the count, an empty folder would pass.
        EXPECT_EQ(files, 3);
    };
    expectPrivateFiles(logs / "tmp");
    Util::stopLogging();
    expectPrivateFiles(logs);
}

TEST_F(Logging, ALogsFolderThatIsALinkOrAnotherUsersIsRefused)
{
    const std::filesystem::path elsewhere = directory / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(logs.parent_path());
    std::filesystem::create_directory_symlink(elsewhere, logs);
    EXPECT_THROW(start(false), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    if (::geteuid() != 0)
        return; // Only root can give a folder away.
    std::filesystem::remove(logs);
    std::filesystem::create_directories(logs);
    ASSERT_EQ(::chown(logs.c_str(), 12345, 12345), 0);
    // Root could write here all the same, so it is the folder's owner that has to stop the start.
    EXPECT_THROW(start(false), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_empty(logs));
}

TEST_F(Logging, NeverThrowsOrPrints)
{
    testing::internal::CaptureStdout();
    HALMORA_LOG(Critical, "before the start");
    start(false);
    HALMORA_LOG(Critical, StringHelper::toWide("\xFF"));
    // Takes the folder away from under the running log, and the file in its place keeps it from
    // being made again. A record is then lost silently, whereas a start in this state throws.
    std::filesystem::remove_all(logs);
    writeFile(logs, "a file where the directory was");
    HALMORA_LOG(Critical, "nowhere to write");
    Util::stopLogging();
    HALMORA_LOG(Critical, "after the end");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_THROW(start(false), std::filesystem::filesystem_error);
}

TEST(ScopeGuard, AFailingRollBackIsLoggedAndTheFirstErrorGoesOn)
{
    const LogCapture log;
    const auto work = [] {
        Util::ScopeGuard dismissed([] { FAIL(); });
        dismissed.active = false;
        // Goes off first, while the error below is on its way. An exception that left the
        // destructor then would end the program, so the guard has to catch and log it.
        const Util::ScopeGuard rollBack([] { throw std::runtime_error("no way back"); });
        throw HALMORA_ERROR(HEC_CloudBadUri);
    };
    EXPECT_CODE(work(), HEC_CloudBadUri);
    EXPECT_TRUE(log.contains("Description = no way back"));
}

TEST(ScopeGuard, AnInterruptionWaitsUntilTheRollBackIsDone)
{
    const LogCapture log;
    bool rolledBack = false;
    bool interruptedAfter = false;
    std::latch interrupted(1);
    boost::thread worker([&] {
        // Waiting on a std::latch is no interruption point, so the request made before the
        // count-down is still pending when the guard's action runs.
        interrupted.wait();
        {
            const Util::ScopeGuard rollBack([&] {
                // Would throw, and leave rolledBack false, if the guard didn't hold interruptions
                // off. The request must outlast the guard, which the next interruption point
                // shows.
                boost::this_thread::interruption_point();
                rolledBack = true;
            });
        }
        try {
            boost::this_thread::interruption_point();
        } catch (const boost::thread_interrupted&) {
            interruptedAfter = true;
        }
    });
    worker.interrupt();
    interrupted.count_down();
    worker.join();

    EXPECT_TRUE(rolledBack);
    EXPECT_TRUE(interruptedAfter);
    EXPECT_FALSE(log.contains("\"Error\""));
}

} // namespace
} // namespace Halmora::Testing
