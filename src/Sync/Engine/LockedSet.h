#pragma once

#include <mutex>
#include <set>
#include <utility>

namespace Halmora::Simple {

/// A set that any thread may use. No other lock is ever taken while its own is held.
template <class Item>
class LockedSet {
public:
    void insert(Item item)
    {
        const std::lock_guard lock(mutex);
        items.insert(std::move(item));
    }

    bool empty() const
    {
        const std::lock_guard lock(mutex);
        return items.empty();
    }

    /// False when the item wasn't there.
    bool take(const Item& item)
    {
        const std::lock_guard lock(mutex);
        return items.erase(item) != 0;
    }

    /// Reading and clearing are one step, so that nothing is lost in between.
    std::set<Item> takeAll()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(items, {});
    }

    std::set<Item> copy() const
    {
        const std::lock_guard lock(mutex);
        return items;
    }

private:
    mutable std::mutex mutex;
    std::set<Item> items;
};

} // namespace Halmora::Simple
