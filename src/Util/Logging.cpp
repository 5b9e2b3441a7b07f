#include "Util/Logging.h"

#include "Util/ScopeGuard.h"
#include "Util/Serialization/OwnDirectory.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>

namespace {

const char* nameOf(SeverityLevel severity)
{
    using enum SeverityLevel;
    switch (severity) {
    case Normal: return "Normal";
    case Notification: return "Notification";
    case Warning: return "Warning";
    case Error: return "Error";
    case Critical: return "Critical";
    }
    return "";
}

} // namespace

std::wostream& operator<<(std::wostream& stream, SeverityLevel severity)
{
    return stream << nameOf(severity);
}

namespace Halmora::Util {
namespace {

namespace logging = boost::log;
using FileSink = logging::sinks::synchronous_sink<logging::sinks::text_file_backend>;

constexpr std::uintmax_t mebibyte = 1 << 20;

struct LogFile {
    const char* prefix;
    bool verboseOnly;
    bool (*keeps)(SeverityLevel);
    /// For all finished logs together. The smallest limit of the running logs holds.
    std::uintmax_t sizeLimit;
};

constexpr LogFile logFiles[] = {
    {"errorLog_", false, [](SeverityLevel s) { return s >= SeverityLevel::Warning; }, 20 * mebibyte},
    {"traceLog_", true, [](SeverityLevel) { return true; }, 10 * mebibyte},
    {"onlyNormalLog_", true, [](SeverityLevel s) { return s <= SeverityLevel::Normal; }, 10 * mebibyte},
};

enum class Mode {
    Off,
    Errors,
    Verbose
};

// These three need no destructor, so a record that comes while the library is unloaded is simply dropped.
std::atomic<Mode> mode = Mode::Off;
std::mutex logMutex;
thread_local const LogScope* innermostScope = nullptr;

/// A run that crashed has left its logs in "tmp", where the next file of the same name would truncate them.
void collectLeftovers(const std::filesystem::path& directory, const LogFile& file)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "tmp", ignored)) {
        const std::filesystem::path name = entry.path().filename();
        if (!name.string().starts_with(file.prefix))
            continue;
        std::filesystem::path target = directory / name;
        while (std::filesystem::exists(target, ignored))
            target.replace_filename(target.stem().string() + "0.csv");
        std::filesystem::rename(entry.path(), target, ignored);
    }
}

/// The local date as the file names spell it.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[16] = "";
    if (::localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

/// The first number that no file of today has, finished or running. The collector knows only the finished
/// ones, and would give a running file's name again, which opening truncates.
std::string numberPastRunningFiles(const std::filesystem::path& directory, const LogFile& file)
{
    const std::string prefix = file.prefix + today() + '_';
    unsigned next = 0;
    for (const std::filesystem::path& folder : {directory, directory / "tmp"}) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix) || !name.ends_with(".csv"))
                continue;
            const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            if (!number.empty() && number.size() < 10 &&
                number.find_first_not_of("0123456789") == std::string::npos)
                next = std::max(next, unsigned(std::stoul(number)) + 1);
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02u", next);
    return text;
}

/// `collectorLimit` is the smallest limit of the files that run. A running file that reaches it is finished
/// and the next one started, so that the collector drops the oldest records rather than the file growing.
boost::shared_ptr<FileSink> makeSink(const std::filesystem::path& directory, const LogFile& file,
                                     std::uintmax_t collectorLimit, bool isAlone)
{
    namespace keywords = logging::keywords;
    const std::string number = isAlone ? "%2N" : numberPastRunningFiles(directory, file);
    const std::filesystem::path pattern =
        directory / "tmp" / (std::string(file.prefix) + "%Y%m%d_" + number + ".csv");

    auto backend = boost::make_shared<logging::sinks::text_file_backend>(
        keywords::file_name = pattern.string(), keywords::auto_flush = true,
        keywords::rotation_size = collectorLimit);
    backend->set_file_collector(logging::sinks::file::make_collector(keywords::target = directory.string(),
                                                                     keywords::max_size = file.sizeLimit));
    backend->scan_for_files();
    // The backend makes its files as the umask says, in a directory that is the user's alone.
    backend->set_open_handler([&file = *backend](std::ostream& log) {
        std::error_code unchanged;
        std::filesystem::permissions(file.get_current_file_name().string(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     unchanged);
        log << "TimeStamp;Severity;FileLine;Scope;Message\n";
    });

    auto sink = boost::make_shared<FileSink>(backend);
    // The logging core is shared with the host program, whose records have no severity of our type.
    sink->set_filter([keeps = file.keeps](const logging::attribute_value_set& values) {
        const auto severity = values["Severity"].extract<SeverityLevel>();
        return severity && keeps(*severity);
    });
    return sink;
}

/// The logger and its files. Guarded by `logMutex`.
class Logs {
public:
    ~Logs()
    {
        const std::lock_guard lock(logMutex);
        close();
    }

    void open(const std::filesystem::path& directory, bool verbose)
    {
        close();
        std::uintmax_t collectorLimit = std::numeric_limits<std::uintmax_t>::max();
        for (const LogFile& file : logFiles) {
            if (verbose || !file.verboseOnly)
                collectorLimit = std::min(collectorLimit, file.sizeLimit);
        }
        // Every process that writes logs in the folder holds its lock shared; one that finds no other there
        // holds it alone first, and so the files in "tmp" are a crashed run's.
        folderLock = std::make_unique<SharedFolderLock>(directory);
        const bool isAlone = folderLock->isAlone();
        {
            const ScopeGuard share([&] { folderLock->share(); });
            for (const LogFile& file : logFiles) {
                if (isAlone)
                    collectLeftovers(directory, file);
                if (verbose || !file.verboseOnly)
                    core->add_sink(sinks.emplace_back(makeSink(directory, file, collectorLimit, isAlone)));
            }
        }
        mode = verbose ? Mode::Verbose : Mode::Errors;
        prepareRecords();
    }

    void close() noexcept
    {
        mode = Mode::Off;
        for (const auto& sink : sinks)
            core->remove_sink(sink);
        sinks.clear();
        folderLock.reset();
    }

    void write(SeverityLevel severity, const std::string& line)
    {
        BOOST_LOG_SEV(kelvaraLogger, severity) << line;
    }

private:
    /// Boost.Log makes some of its state for records on the first one, and registers its destruction then.
    /// Made now, that is destroyed after the handler with which the core stops its threads at exit, which
    /// is registered once logging has started. The record is written nowhere.
    void prepareRecords()
    {
        using Streams = logging::aux::stream_provider<char>;
        logging::record record =
            kelvaraLogger.open_record(logging::keywords::severity = SeverityLevel::Critical);
        if (record)
            Streams::release_compound(Streams::allocate_compound(record));
    }

    logging::core_ptr core = logging::core::get();
    logging::sources::severity_logger<SeverityLevel> kelvaraLogger;
    std::vector<boost::shared_ptr<FileSink>> sinks;
    /// The logs' folder's, held while they run.
    std::unique_ptr<SharedFolderLock> folderLock;
};

Logs& logs()
{
    static Logs instance;
    return instance;
}

std::string timeStamp()
{
    const auto now = boost::posix_time::microsec_clock::local_time();
    const auto date = now.date().year_month_day();
    const auto time = now.time_of_day();
    char text[80];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d.%06d", int(date.day), int(date.month),
                  int(date.year), int(time.hours()), int(time.minutes()), int(time.seconds()),
                  int(time.fractional_seconds()));
    return text;
}

std::string scopeNames()
{
    std::string names;
    for (const LogScope* scope = innermostScope; scope; scope = scope->outer) {
        // A function that opened a scope and then logs is named once.
        if (scope == innermostScope && scope->outer &&
            std::strcmp(scope->function, scope->outer->function) == 0)
            continue;
        names.append(names.empty() ? "" : "<-").append(scope->function);
    }
    return names;
}

std::string csvField(std::string_view text)
{
    std::string field = "\"";
    for (const char c : text)
        field.append(c == '"' ? 2 : 1, c);
    return field + '"';
}

} // namespace

void initLogging(const std::wstring& baseDirectory, bool verbose)
{
    // The logs name Caskels, files and people, which the encryption keeps even from the service.
    const std::filesystem::path directory = StringHelper::toUtf8(baseDirectory) + "../Logs";
    makeOwnDirectory(directory);
    makeOwnDirectory(directory / "tmp");

    const std::lock_guard lock(logMutex);
    logs().open(std::filesystem::canonical(directory), verbose);
}

void stopLogging() noexcept
{
    const std::lock_guard lock(logMutex);
    if (mode != Mode::Off)
        logs().close();
}

LogScope::LogScope(const char* function, const char* file, int line) noexcept
    : function(function), file(file), line(line), outer(std::exchange(innermostScope, this))
{}

LogScope::~LogScope()
{
    innermostScope = outer;
}

std::wstring fileLineAttribute()
{
    if (!innermostScope)
        return {};
    return StringHelper::toWideLossy(logText(innermostScope->file, ' ', innermostScope->line, ". line"));
}

bool isLogged(SeverityLevel severity) noexcept
{
    const Mode current = mode;
    return current == Mode::Verbose || (current == Mode::Errors && severity >= SeverityLevel::Warning);
}

void writeLog(SeverityLevel severity, const std::string& message)
{
    const std::string line = csvField(timeStamp()) + ';' + csvField(nameOf(severity)) + ';' +
                             csvField(StringHelper::toUtf8(fileLineAttribute())) + ';' +
                             csvField(scopeNames()) + ';' +
                             csvField(StringHelper::toUtf8(StringHelper::toWideLossy(message)));

    // Asked again under the lock: Boost.Log prints a record on standard output when it has no sink.
    const std::lock_guard lock(logMutex);
    if (isLogged(severity))
        logs().write(severity, line);
}

} // namespace Halmora::Util
