#include "fuzz/Elements.h"

#include <climits>

namespace Halmora::Fuzz {
namespace {

constexpr unsigned char constructed = 0x20;
constexpr unsigned char octetString = 0x04;
constexpr unsigned char longTagNumber = 0x1F;
/// In a tag number, another octet follows; in a length, the other bits count the octets that follow.
constexpr unsigned char highBit = 0x80;

constexpr std::size_t maxLengthOctets = 3;
constexpr int maxDepth = 32;

bool mayHoldElements(const Element& element)
{
    return element.identifier[0] & constructed || element.identifier[0] == octetString;
}

std::string rewrite(std::string_view bytes, const Rewriter& rewriter, int depth)
{
    std::string result;
    while (const auto element = firstElementOf(bytes)) {
        bytes.remove_prefix(element->whole.size());
        if (const auto replacement = rewriter(*element)) {
            result += *replacement;
        } else if (depth < maxDepth && mayHoldElements(*element)) {
            const std::string content = rewrite(element->content, rewriter, depth + 1);
            if (content == element->content)
                result += element->whole;
            else
                result += makeElement(element->identifier, content);
        } else {
            result += element->whole;
        }
    }
    return result.append(bytes);
}

} // namespace

std::optional<Element> firstElementOf(std::string_view bytes)
{
    std::size_t position = 0;
    const auto next = [&]() -> unsigned char { return position++ < bytes.size() ? bytes[position - 1] : 0; };

    if ((next() & longTagNumber) == longTagNumber) {
        while (next() & highBit) {
        }
    }
    const std::size_t identifierSize = position;

    std::size_t length = next();
    if (length & highBit) {
        const std::size_t octets = length - highBit;
        if (octets > maxLengthOctets)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = length << CHAR_BIT | next();
    }

    if (position + length > bytes.size())
        return std::nullopt;
    return Element{bytes.substr(0, position + length), bytes.substr(0, identifierSize),
                   bytes.substr(position, length)};
}

std::string makeElement(std::string_view identifier, std::string_view content)
{
    std::string length(1, static_cast<char>(content.size()));
    if (content.size() >= highBit) {
        for (std::size_t rest = content.size() >> CHAR_BIT; rest != 0; rest >>= CHAR_BIT)
            length.insert(0, 1, static_cast<char>(rest));
        length.insert(0, 1, static_cast<char>(highBit | length.size()));
    }
    return std::string(identifier).append(length).append(content);
}

std::string rewriteElements(std::string_view bytes, const Rewriter& rewriter)
{
    return rewrite(bytes, rewriter, 0);
}

} // namespace Halmora::Fuzz
