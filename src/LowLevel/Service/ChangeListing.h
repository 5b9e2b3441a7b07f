#pragma once

#include "LowLevel/ChangeHint.h"
#include "LowLevel/Http/CurlResponse.h"
#include "LowLevel/Service/JsonBodies.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Halmora::LowLevel::Impl {

/// The longest changed file that is read, and the most values that it may hold: it has four members.
inline constexpr JsonBound changedFileBound{std::size_t{16} << 10, 64};
/// What all the other members of a change list may hold together: a stamp and the account's usage.
inline constexpr JsonBound changeListRestBound = smallJsonReply;

/// One JSON value as it streams past, kept as text within its bound. Its values are counted as `valuesIn`
/// counts them, and a comment refuses it, so that no parser is given more than the bound says.
class JsonValueText {
public:
    enum class Step {
        /// The character belongs to the value, which goes on.
        Within,
        /// The character was the value's last.
        Ended,
        /// The value had ended before this character, which belongs to what follows it.
        EndedBefore,
        /// This is no value, or one beyond the bound.
        Refused
    };

    explicit JsonValueText(JsonBound bound) : bound(bound) {}

    /// The first character mustn't be white space.
    Step take(char c);
    const std::string& text() const { return kept; }
    std::size_t values() const { return counted; }

private:
    enum class Kind {
        Unknown,
        Container,
        String,
        Scalar
    };

    JsonBound bound;
    std::string kept;
    Kind kind = Kind::Unknown;
    std::size_t counted = 0;
    int depth = 0;
    JsonStrings strings;
};

/// Reads the service's list of changes as it arrives, so that its length costs memory only for the hints that
/// it yields: each changed file is bounded, and turned into its hint as soon as it has been read; the list is
/// not.
///
/// The service writes the members of the list in the order of their names, so the stamp comes after the
/// files, and only a list read to its end tells it. A reply that can't be a list, a changed file beyond its
/// bound, and one that can't be read refuse the whole list, as they would if it were parsed whole.
class ChangeListReader {
public:
    /// False when it wants no more: the reply can't be a list.
    bool read(std::string_view bytes);
    /// For a reply that is read again from its start.
    void reset() { *this = ChangeListReader(); }

    bool isWhole() const { return !malformed && part == Part::End; }
    /// The list without its files, once it is whole. Throws `JsonConversionError` for a member of the wrong
    /// type.
    ChangeList takeList() const { return readChangeList(rest); }
    std::vector<ChangeHint> takeHints() { return std::move(hints); }

private:
    enum class Part {
        Start,
        /// After "{": a key or "}".
        Open,
        /// After ",": a key.
        BeforeKey,
        Key,
        AfterKey,
        BeforeValue,
        Value,
        /// After "[" of the files: a file or "]".
        FilesOpen,
        /// After ",": a file.
        BeforeFile,
        File,
        /// After a file: "," or "]".
        AfterFile,
        /// After a member: "," or "}".
        AfterValue,
        End
    };

    bool readChar(char c);
    bool readOutside(char c);
    /// False when the piece refuses the list.
    bool take(JsonValueText::Step step, char c);
    bool finishKey();
    bool finishValue();
    bool finishFile();

    std::shared_ptr<const StrictJsonReader> json = std::make_shared<const StrictJsonReader>();
    Part part = Part::Start;
    bool malformed = false;
    JsonValueText piece{changedFileBound};
    std::string key;
    std::set<std::string> keys;
    /// Of the members other than the files, what is still allowed.
    JsonBound restLeft = changeListRestBound;
    Json::Value rest{Json::objectValue};
    std::vector<ChangeHint> hints;
};

/// The reply to a query for changes. A successful body goes to its reader as it comes; any other body is
/// collected, as an error's is.
class CurlChangeListResponse final : public CurlJsonDataResponse {
public:
    using CurlJsonDataResponse::CurlJsonDataResponse;

    ChangeListReader& reader() { return list; }

    void prepare(CurlOptions& options) override;
    std::size_t writeBody(std::span<const char> bytes) override;

private:
    ChangeListReader list;
};

} // namespace Halmora::LowLevel::Impl
