#pragma once

#include <map>
#include <string>

namespace Halmora::Loopback {

/// One "@" with text on both sides, and no blank, control character or slash.
bool isAddress(const std::string& text);

/// Orders e-mail addresses without regard to the case of ASCII letters.
struct AddressOrder {
    bool operator()(const std::string& left, const std::string& right) const;
};

template <typename T>
using ByAddress = std::map<std::string, T, AddressOrder>;

bool sameAddress(const std::string& left, const std::string& right);

} // namespace Halmora::Loopback
