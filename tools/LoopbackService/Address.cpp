/*
 * Checks the form of e-mail addresses and compares them with ASCII capitals folded to lower case,
 * as the ByAddress maps do.
 */
#include "LoopbackService/Address.h"

#include <algorithm>

namespace Halmora::Loopback {

bool isAddress(const std::string& text)
{
    // Taken as unsigned, the bytes of UTF-8 letters lie above the blank and pass; as negative
    // values they would be forbidden.
    const auto isForbidden = [](unsigned char c) { return c <= ' ' || c == '/'; };
    return std::ranges::count(text, '@') == 1 && !text.starts_with('@') && !text.ends_with('@') &&
           std::ranges::none_of(text, isForbidden);
}

bool AddressOrder::operator()(const std::string& left, const std::string& right) const
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::ranges::lexicographical_compare(left, right, {}, lower, lower);
}

bool sameAddress(const std::string& left, const std::string& right)
{
    return !AddressOrder()(left, right) && !AddressOrder()(right, left);
}

} // namespace Halmora::Loopback
