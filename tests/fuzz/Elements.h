#pragma once

#include <functional>
#include <optional>
#include <string>

// Editing BER without understanding it. This shares no code with the readers under test, and takes any bytes:
// what is no element stays as it is.

namespace Halmora::Fuzz {

/// An element of indefinite length counts as an empty one, which its content and its end follow.
struct Element {
    std::string_view whole;
    std::string_view identifier;
    std::string_view content;
};

/// Nothing when the bytes don't begin with a whole element.
std::optional<Element> firstElementOf(std::string_view bytes);

std::string makeElement(std::string_view identifier, std::string_view content);

/// Gives the bytes that are to stand in an element's place, or nothing to go on with those inside it.
using Rewriter = std::function<std::optional<std::string>(const Element&)>;

/// Offers the rewriter every element, also those in an OCTET STRING, and corrects the lengths around a
/// change.
std::string rewriteElements(std::string_view bytes, const Rewriter& rewriter);

} // namespace Halmora::Fuzz
