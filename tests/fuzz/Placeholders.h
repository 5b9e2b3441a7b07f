#pragma once

#include <string>
#include <vector>

namespace Halmora::Fuzz {

/// Keys, certificates and dates differ from run to run, so an input names them instead of holding them: the
/// element `C1 01 n` stands for the n-th one that was added here. A saved input thus reaches as deep in every
/// run, and holds no private key.
///
/// The corpus relies on the order: add new ones at the end.
class Placeholders {
public:
    /// Each is one whole BER element.
    void add(const std::vector<std::string>& more);

    /// Makes an input of real bytes.
    std::string abridge(std::string_view bytes) const;
    /// Makes real bytes of an input.
    std::string expand(std::string_view input) const;

private:
    std::vector<std::string> elements;
};

} // namespace Halmora::Fuzz
