#pragma once

#include "Util/HalmoraError.h"
#include "Util/NotCopyable.h"

#include <iosfwd>
#include <string>

/// Writes one record, whose message is the remaining arguments joined: narrow or wide text, errors, Uris,
/// numbers. `HALMORA_LOG(Warning, "Skipped ", path, ": ", error);`
///
/// It never throws, and doesn't evaluate the arguments when no log file wants the record. The calling
/// function is the record's innermost scope.
#define HALMORA_LOG(severity, ...)                                                                           \
    do {                                                                                                     \
        if (::Halmora::Util::isLogged(::SeverityLevel::severity)) {                                          \
            const ::Halmora::Util::LogScope halmoraRecordScope(__PRETTY_FUNCTION__, __FILE__, __LINE__);     \
            try {                                                                                            \
                ::Halmora::Util::writeLog(::SeverityLevel::severity, ::Halmora::Util::logText(__VA_ARGS__)); \
            } catch (...) {                                                                                  \
            }                                                                                                \
        }                                                                                                    \
    } while (false)

/// Names this function in the records of everything it calls. Worth it at the start of an operation.
#define HALMORA_LOG_SCOPE() \
    const ::Halmora::Util::LogScope halmoraLogScope(__PRETTY_FUNCTION__, __FILE__, __LINE__)

enum class SeverityLevel {
    Normal = 0,
    Notification,
    Warning,
    Error,
    Critical
};

/// Writes the name; nothing for a value that is no enumerator.
std::wostream& operator<<(std::wostream& stream, SeverityLevel severity);

namespace Halmora::Util {

/// Starts the CSV logs in `baseDirectory` + "../Logs": warnings and worse always, and when `verbose` also a
/// full trace and the plain progress records. Until then records go nowhere. A further call replaces the
/// logs. Throws `std::filesystem::filesystem_error`, and changes nothing, when a directory can't be made.
///
/// Other processes may write their logs in the same folder: those refused a profile directory, and those
/// whose profile directories lie side by side. Their running files are never moved nor written over.
void initLogging(const std::wstring& baseDirectory, bool verbose);

/// Closes the logs and moves them out of "tmp". Happens by itself when the library is unloaded.
void stopLogging() noexcept;

/// An entry of the calling thread's stack of named scopes.
class LogScope : NotCopyable {
public:
    LogScope(const char* function, const char* file, int line) noexcept;
    ~LogScope();

    const char* const function;
    const char* const file;
    const int line;
    const LogScope* const outer;
};

/// The innermost scope's place, as "src/Util/Uri.cpp 95. line"; empty outside any scope.
std::wstring fileLineAttribute();

bool isLogged(SeverityLevel severity) noexcept;
void writeLog(SeverityLevel severity, const std::string& message);

template <class... Pieces>
std::string logText(const Pieces&... pieces)
{
    const auto textOf = []<class Piece>(const Piece& piece) {
        if constexpr (std::is_convertible_v<const Piece&, std::wstring_view>)
            return StringHelper::toUtf8Lossy(piece);
        else
            return StringHelper::print(piece);
    };
    return (textOf(pieces) + ...);
}

} // namespace Halmora::Util
