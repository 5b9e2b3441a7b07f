#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halmora::ShellExt {

/// Thrown for text that isn't JSON, or is nested more deeply than the cursor allows.
struct MalformedJson {};

/// Reads JSON text one value at a time, so that its reader keeps only what it wants and the text costs no
/// tree. Comments of both kinds count as white space, a byte order mark may come first, and a string may
/// hold control characters unescaped. One cursor reads one text on one thread.
///
/// Each read throws `MalformedJson` when the text doesn't hold what it reads, and leaves the cursor
/// unusable.
class JsonCursor {
public:
    enum class Kind {
        Null,
        Boolean,
        Number,
        String,
        Array,
        Object
    };

    /// `maxDepth` counts the arrays and objects that are open at once.
    JsonCursor(std::string_view text, int maxDepth);

    /// What the next value is.
    Kind next();

    void readNull();
    bool readBoolean();
    /// Only a number without fraction or exponent, within the range.
    std::int32_t readInt32();
    /// The UTF-8 bytes of a string. An escaped surrogate that has no partner becomes three bytes that aren't
    /// UTF-8, as the converters know it.
    std::string readString();
    /// Reads and checks a value of any kind, and keeps nothing of it.
    void skipValue();

    /// Opens an object. `nextMember` then gives each member's key, whose value comes next, and is false
    /// once it has closed the object.
    void enterObject();
    bool nextMember(std::string& key);
    /// Opens an array. `nextElement` is true ahead of each element, and false once it has closed the array.
    void enterArray();
    bool nextElement();

    /// Refuses what follows the last value but white space.
    void finish();

private:
    [[noreturn]] static void fail();
    void skipSpace();
    char peek() const { return position < text.size() ? text[position] : '\0'; }
    bool atEnd() const { return position >= text.size(); }
    void expect(char c);
    void expectWord(std::string_view word);
    void enter(char opening);
    /// True ahead of the next item of the innermost container, false once it is closed by `closing`.
    bool nextItem(char closing);
    /// Appends the string's bytes to `target`, or drops them when it is null.
    void string(std::string* target);
    char32_t hexUnit();
    /// The token of a number, checked.
    std::string_view number();

    std::string_view text;
    std::size_t position = 0;
    const std::size_t maxDepth;
    /// For each open container, whether it has had an item.
    std::vector<bool> hasItems;
};

} // namespace Halmora::ShellExt
