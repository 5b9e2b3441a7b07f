// libFuzzer's entry points. It leaves options with two dashes to us:
//
//     fuzzer --target=NAME [--seeds=DIRECTORY] [libFuzzer's options and directories]
//
// The target's seeds are written to that directory first.

#include "fuzz/Elements.h"
#include "fuzz/Target.h"
#include "support/Util/TestSupport.h"

#include <iostream>
#include <random>
#include <span>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace Halmora::Fuzz {
namespace {

std::unique_ptr<Target> target;

std::string_view optionIn(std::span<char*> arguments, std::string_view prefix)
{
    for (const std::string_view argument : arguments) {
        if (argument.starts_with(prefix))
            return argument.substr(prefix.size());
    }
    return {};
}

std::string mutatedBytes(std::string_view bytes)
{
    constexpr std::size_t roomToGrow = 64;
    std::string result(bytes);
    result.resize(bytes.size() + roomToGrow);
    result.resize(
        LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(result.data()), bytes.size(), result.size()));
    return result;
}

std::string mutatedElement(const Element& element, const Element& other, std::minstd_rand& random)
{
    const std::string whole(element.whole);
    switch (random() % 10) {
    case 0: return {};
    case 1: return std::string(other.whole);
    case 2: return whole + whole;
    case 3: return whole + std::string(other.whole);
    case 4: return std::string(element.identifier).append("\x80").append(element.content).append(2, '\0');
    case 5: return mutatedBytes(whole);
    default: return makeElement(element.identifier, mutatedBytes(element.content));
    }
}

/// A change of size in the middle of a record would otherwise end at the first length around it.
std::string withOneElementMutated(std::string_view input, std::minstd_rand& random)
{
    std::vector<Element> elements;
    rewriteElements(input, [&](const Element& element) {
        elements.push_back(element);
        return std::nullopt;
    });
    if (elements.empty())
        return std::string(input);

    const Element& chosen = elements[random() % elements.size()];
    const Element& other = elements[random() % elements.size()];
    return rewriteElements(input, [&](const Element& element) -> std::optional<std::string> {
        if (element.whole.data() != chosen.whole.data())
            return std::nullopt;
        return mutatedElement(element, other, random);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* count, char*** values)
{
    const std::span<char*> arguments(*values, *count);
    target = makeTarget(optionIn(arguments, "--target="));
    if (!target) {
        std::cerr << "Name a folder of tests/fuzz/corpus with --target=NAME.\n";
        std::exit(EXIT_FAILURE);
    }
    // It has to go before the static objects that it has made.
    std::atexit([] { target.reset(); });

    if (const std::filesystem::path directory = optionIn(arguments, "--seeds="); !directory.empty()) {
        for (int number = 0; const std::string& seed : target->seeds())
            Testing::writeFile(directory / ("seed-" + std::to_string(++number)), seed);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    target->run({reinterpret_cast<const char*>(data), size});
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed)
{
    std::minstd_rand random(seed);
    if (target->takesBer() && random() % 4 != 0) {
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        if (const std::string mutated = withOneElementMutated(input, random);
            mutated != input && mutated.size() <= maxSize)
            return mutated.copy(reinterpret_cast<char*>(data), maxSize);
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

} // namespace Halmora::Fuzz
