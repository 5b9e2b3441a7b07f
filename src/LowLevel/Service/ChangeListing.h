#pragma once

#include "LowLevel/ChangeHint.h"
#include "LowLevel/Http/CurlResponse.h"
#include "LowLevel/Service/JsonBodies.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Halmora::LowLevel::Impl {

/// The longest changed file that is read, and the most values that it may hold: it has four members.
inline constexpr JsonBound changedFileBound{std::size_t{16} << 10, 64};
/// What all the other members of a change list may hold together: a stamp and the account's usage.
inline constexpr JsonBound changeListRestBound = smallJsonReply;
/// What the hints of one list may take in memory, as `ChangeHintSet` counts them: some 500,000 objects. Four
/// times what any other reply may hold, because a Caskel's first list names every object that it has.
inline constexpr std::size_t maxChangeHintBytes = std::size_t{256} << 20;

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

/// One hint for each object, in the order in which they came. An object that came with two ETags has
/// `unknownMarker`, because neither can be relied on to be the last. Not copyable: its index refers to its
/// hints.
class ChangeHintSet {
public:
    ChangeHintSet() = default;
    ChangeHintSet(const ChangeHintSet&) = delete;
    ChangeHintSet& operator=(const ChangeHintSet&) = delete;

    void add(ChangeHint hint);
    /// What the hints take, about: themselves, their text and their index.
    std::size_t bytes() const { return heldBytes; }
    std::vector<ChangeHint> take();

private:
    struct ByUri {
        const std::vector<ChangeHint>* hints;
        bool operator()(std::size_t a, std::size_t b) const { return (*hints)[a].uri < (*hints)[b].uri; }
    };

    std::vector<ChangeHint> hints;
    /// The positions in `hints`.
    std::set<std::size_t, ByUri> index{ByUri{&hints}};
    std::size_t heldBytes = 0;
};

/// Reads the service's list of changes as it arrives, so that what it costs is bounded by the objects that it
/// names: each changed file is bounded, and turned into its hint as soon as it has been read; a file of
/// another share, or one without a name, is dropped, and a file named twice is one hint. The hints together
/// are bounded by `maxChangeHintBytes`.
///
/// The service writes the members of the list in the order of their names, so the stamp comes after the
/// files, and only a list read to its end tells it. A reply that can't be a list, a changed file beyond its
/// bound, one that can't be read, and hints beyond theirs refuse the whole list, as they would if it were
/// parsed whole.
class ChangeListReader {
public:
    /// `share` is the path of the container that was asked about.
    explicit ChangeListReader(std::wstring share, std::size_t maxHintBytes = maxChangeHintBytes);

    /// False when it wants no more: the reply can't be a list.
    bool read(std::string_view bytes);
    /// For a reply that is read again from its start.
    void reset() { *this = ChangeListReader(std::wstring(share), maxHintBytes); }

    bool isWhole() const { return !malformed && part == Part::End; }
    /// Whether the hints outgrew their bound.
    bool hasTooManyHints() const { return hints->bytes() > maxHintBytes; }
    /// The list without its files, once it is whole. Throws `JsonConversionError` for a member of the wrong
    /// type.
    ChangeList takeList() const { return readChangeList(rest); }
    /// Those of a `ChangeHintSet`, for the objects of the share, each under the container's path: the service
    /// names the share that was asked about "unknown" too.
    std::vector<ChangeHint> takeHints() { return hints->take(); }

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
    std::wstring share;
    /// As the service spells it.
    std::string shareName;
    std::size_t maxHintBytes;
    Part part = Part::Start;
    bool malformed = false;
    JsonValueText piece{changedFileBound};
    std::string key;
    std::set<std::string> keys;
    /// Of the members other than the files, what is still allowed.
    JsonBound restLeft = changeListRestBound;
    Json::Value rest{Json::objectValue};
    /// Where it stays when the reader is moved.
    std::unique_ptr<ChangeHintSet> hints = std::make_unique<ChangeHintSet>();
};

/// The reply to a query for changes. A successful body goes to its reader as it comes; any other body is
/// collected, as an error's is.
class CurlChangeListResponse final : public CurlJsonDataResponse {
public:
    CurlChangeListResponse(std::weak_ptr<CurlConnection> connection, std::wstring share)
        : CurlJsonDataResponse(std::move(connection)), list(std::move(share))
    {}

    ChangeListReader& reader() { return list; }

    void prepare(CurlOptions& options) override;
    std::size_t writeBody(std::span<const char> bytes) override;

private:
    ChangeListReader list;
};

} // namespace Halmora::LowLevel::Impl
