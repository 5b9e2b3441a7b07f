/*
 * Makes test content of an exact size from one generator that starts with its default seed. Both
 * functions advance it, so what a call returns depends on the calls before it.
 */
#include "Content.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace Halmora::Bench {
namespace {

constexpr unsigned vocabularyBits = 13;
constexpr std::size_t longestWord = 9;

std::mt19937_64 generator;

std::string newWord()
{
    constexpr std::string_view letters = "eeeetttaaooiinnsshhrrdlcumwfgypbvk";
    std::string word(1 + generator() % longestWord, ' ');
    for (char& letter : word)
        letter = letters[generator() % letters.size()];
    return word + ' ';
}

} // namespace

std::string randomContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t done = 0; done < size; done += sizeof(std::uint64_t)) {
        const std::uint64_t bits = generator();
        // The last copy is cut to what is left: a size of 10 takes 8 bytes and then 2.
        std::memcpy(content.data() + done, &bits, std::min(sizeof bits, size - done));
    }
    return content;
}

std::string textContent(std::size_t size)
{
    std::vector<std::string> words(1U << vocabularyBits);
    std::ranges::generate(words, newWord);

    std::string content;
    content.reserve(size + longestWord + 1);
    while (content.size() < size) {
        // Shifts 8,192 by 0 to 12, so the choice is among the first 8,192, 4,096 and so on down to
        // 2 words. The words at the front belong to each of these ranges and come up most.
        const std::size_t commonest = words.size() >> generator() % vocabularyBits;
        content += words[generator() % commonest];
    }
    content.resize(size);
    return content;
}

} // namespace Halmora::Bench
