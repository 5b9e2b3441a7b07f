#include "Protocol/Unicode.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Halmora::ShellExt {
namespace {

constexpr char32_t firstHighSurrogate = 0xD800;
constexpr char32_t firstLowSurrogate = 0xDC00;
constexpr char32_t lastLowSurrogate = 0xDFFF;
constexpr char32_t firstPairedCodePoint = 0x10000;
constexpr char32_t lastCodePoint = 0x10FFFF;
constexpr unsigned surrogateBits = 10;
constexpr char32_t surrogateMask = 0x3FF;

/// A byte of UTF-8: a marker in the upper bits, and a share of the code point in the lower ones.
struct ByteKind {
    char32_t marker;
    char32_t valueMask;

    constexpr bool matches(char byte) const
    {
        return (static_cast<unsigned char>(byte) & ~valueMask) == marker;
    }
    constexpr char32_t valueOf(char byte) const { return static_cast<unsigned char>(byte) & valueMask; }
    constexpr char byteFor(char32_t value) const { return static_cast<char>(marker | (value & valueMask)); }
};

struct SequenceForm {
    ByteKind lead;
    std::size_t continuations;
    char32_t firstCodePoint;
};

constexpr ByteKind continuation{0x80, 0x3F};
constexpr unsigned continuationBits = 6;
constexpr std::array<SequenceForm, 4> sequenceForms{{
    {{0x00, 0x7F}, 0, 0},
    {{0xC0, 0x1F}, 1, 0x80},
    {{0xE0, 0x0F}, 2, 0x800},
    {{0xF0, 0x07}, 3, firstPairedCodePoint},
}};

bool isSurrogate(char32_t value)
{
    return value >= firstHighSurrogate && value <= lastLowSurrogate;
}

bool isLowSurrogate(char32_t value)
{
    return value >= firstLowSurrogate && value <= lastLowSurrogate;
}

/// Takes one code point off the front. Takes nothing at the end of the text or at an invalid sequence.
std::optional<char32_t> takeCodePoint(std::string_view& text)
{
    if (text.empty())
        return std::nullopt;

    const auto form = std::ranges::find_if(
        sequenceForms, [&](const SequenceForm& candidate) { return candidate.lead.matches(text.front()); });
    if (form == sequenceForms.end() || text.size() <= form->continuations)
        return std::nullopt;

    char32_t codePoint = form->lead.valueOf(text.front());
    for (const char byte : text.substr(1, form->continuations)) {
        if (!continuation.matches(byte))
            return std::nullopt;
        codePoint = codePoint << continuationBits | continuation.valueOf(byte);
    }
    if (codePoint < form->firstCodePoint || codePoint > lastCodePoint || isSurrogate(codePoint))
        return std::nullopt;

    text.remove_prefix(1 + form->continuations);
    return codePoint;
}

/// Takes one code point off the front. Takes nothing at the end of the text or at an unpaired surrogate.
std::optional<char32_t> takeCodePoint(std::u16string_view& text)
{
    if (text.empty())
        return std::nullopt;

    const char32_t first = text[0];
    if (!isSurrogate(first)) {
        text.remove_prefix(1);
        return first;
    }
    if (isLowSurrogate(first) || text.size() < 2 || !isLowSurrogate(text[1]))
        return std::nullopt;

    const char32_t second = text[1];
    text.remove_prefix(2);
    return firstPairedCodePoint + ((first & surrogateMask) << surrogateBits | (second & surrogateMask));
}

void append(WideString& text, char32_t codePoint)
{
    if (codePoint < firstPairedCodePoint) {
        text += static_cast<char16_t>(codePoint);
        return;
    }
    const char32_t pair = codePoint - firstPairedCodePoint;
    text += static_cast<char16_t>(firstHighSurrogate | pair >> surrogateBits);
    text += static_cast<char16_t>(firstLowSurrogate | (pair & surrogateMask));
}

void append(std::string& text, char32_t codePoint)
{
    auto form = sequenceForms.rbegin();
    while (codePoint < form->firstCodePoint)
        ++form;

    text += form->lead.byteFor(codePoint >> (form->continuations * continuationBits));
    for (std::size_t left = form->continuations; left > 0; --left)
        text += continuation.byteFor(codePoint >> ((left - 1) * continuationBits));
}

template <class Result, class View>
Result convert(View text)
{
    Result result;
    while (const auto codePoint = takeCodePoint(text))
        append(result, *codePoint);
    return result;
}

} // namespace

WideString utf8ToWide(std::string_view text)
{
    return convert<WideString>(text);
}

std::string wideToUtf8(std::u16string_view text)
{
    return convert<std::string>(text);
}

bool isWellFormed(std::u16string_view text)
{
    while (!text.empty()) {
        if (!takeCodePoint(text))
            return false;
    }
    return true;
}

} // namespace Halmora::ShellExt
