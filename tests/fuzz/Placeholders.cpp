#include "fuzz/Placeholders.h"

#include "fuzz/Elements.h"

#include <algorithm>

namespace Halmora::Fuzz {
namespace {

/// [PRIVATE 1], primitive: no record uses it.
constexpr std::string_view placeholderIdentifier = "\xC1";

} // namespace

void Placeholders::add(const std::vector<std::string>& more)
{
    elements.insert(elements.end(), more.begin(), more.end());
}

std::string Placeholders::abridge(std::string_view bytes) const
{
    return rewriteElements(bytes, [this](const Element& element) -> std::optional<std::string> {
        const auto found = std::ranges::find(elements, element.whole);
        if (found == elements.end())
            return std::nullopt;
        return makeElement(placeholderIdentifier,
                           std::string(1, static_cast<char>(found - elements.begin())));
    });
}

std::string Placeholders::expand(std::string_view input) const
{
    return rewriteElements(input, [this](const Element& element) -> std::optional<std::string> {
        if (element.identifier != placeholderIdentifier || element.content.size() != 1)
            return std::nullopt;
        return elements[static_cast<unsigned char>(element.content[0]) % elements.size()];
    });
}

} // namespace Halmora::Fuzz
