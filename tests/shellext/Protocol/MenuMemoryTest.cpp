// What a reply makes Explorer hold, counted by replacing the allocator of this program.

#include "Protocol/MenuLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// Counts what `malloc` really set aside, which can be more than was asked for. Atomic, since the
// operators below serve every thread of the program.
std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> mostHeldBytes{0};

void release(void* block) noexcept
{
    // Must come before `free`, as the size can be asked only of a block that is still allocated.
    if (block)
        heldBytes -= malloc_usable_size(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    // `malloc(0)` may return null, which would look like a lack of memory.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    const std::size_t held = heldBytes += malloc_usable_size(block);
    // Raises the peak unless another thread has already set a higher one. A failed exchange loads
    // the current peak into `most`, and the condition is tested again.
    for (std::size_t most = mostHeldBytes; held > most && !mostHeldBytes.compare_exchange_weak(most, held);) {
    }
    return block;
}

void operator delete(void* block) noexcept
{
    release(block);
}

// The compiler may call either form, so both have to count.
void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}

namespace Halmora::ShellExt {
namespace {

/// `entry` repeated in an array of about that length.
std::string listOf(const std::string& entry, std::size_t length)
{
    std::string list = '[' + entry;
    // The 2 is for the comma and the closing bracket. With "{}" and a length of 10 this gives
    // "[{},{},{}]", which is just 10 long. There is always one entry, even if it is longer than
    // that.
    while (list.size() + entry.size() + 2 <= length)
        list += ',' + entry;
    return list + ']';
}

std::string replyOf(const std::string& entry, std::size_t length)
{
    const std::string opening = R"({"showMenu":true,"menuItems":)";
    // The 1 is for the closing brace. `std::min` keeps the difference from wrapping around, so a
    // length of 0 gives a single entry.
    return opening + listOf(entry, length - std::min(length, opening.size() + 1)) + '}';
}

/// The most that reading and laying out the menu held at once, besides the reply.
std::size_t mostHeldFor(const std::string& reply, std::size_t& entries)
{
    const std::size_t before = heldBytes;
    // The peak starts from what is held already, which includes the reply, so the difference is
    // the cost of the menu alone.
    mostHeldBytes = before;
    {
        const MenuReply menu = parseMenuReply(reply, maxMenuEntries);
        // The ids from 0 to one below the limit are just as many as the parser may keep.
        entries = layOutMenu(menu.menuItems, 0, maxMenuEntries - 1).commandNames.size();
    }
    return mostHeldBytes - before;
}

TEST(ShellExtMenuMemory, AReplyCostsAtMostSixteenTimesItsLength)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    // The last case has one entry that doesn't fit with all that is below it. Nothing is shown
    // then, but reading it must stay within the bound too.
    const struct {
        const char* what;
        std::string reply;
        bool isShown = true;
    } cases[] = {
        {"empty entries", replyOf("{}", mebibyte)},
        {"named entries", replyOf(R"({"name":"a"})", mebibyte)},
        {"empty entries that fill the ids", replyOf("{}", 3 * maxMenuEntries)},
        {"entries with short texts",
         replyOf(R"({"name":"aaaaaaaa","title":"bbbbbbbb","iconPath":"c"})", mebibyte)},
        {"submenus", replyOf(R"({"subMenus":[{},{},{},{},{},{},{},{}]})", mebibyte)},
        {"one long title", R"({"menuItems":[{"title":")" + std::string(mebibyte, 't') + R"("}]})"},
        {"entries with large members of no meaning",
         replyOf(R"({"x":)" + listOf("{}", 200'000) + '}', mebibyte)},
        {"one entry with too many below it", replyOf(R"({"subMenus":)" + listOf("{}", mebibyte) + '}', 0),
         false},
    };
    for (const auto& [what, reply, isShown] : cases) {
        std::size_t entries = 0;
        EXPECT_LE(mostHeldFor(reply, entries), 16 * reply.size()) << what;
        EXPECT_EQ(entries > 0, isShown) << what;
    }
}

} // namespace
} // namespace Halmora::ShellExt
