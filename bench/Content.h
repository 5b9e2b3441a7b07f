#pragma once

#include <string>

namespace Halmora::Bench {

inline constexpr std::size_t kibibyte = 1024;
inline constexpr std::size_t mebibyte = 1024 * kibibyte;

/// Doesn't compress. Each call goes on in a sequence that is the same in every run.
std::string randomContent(std::size_t size);
/// Made-up words, some far more common than others. Compresses about as well as prose.
std::string textContent(std::size_t size);

} // namespace Halmora::Bench
