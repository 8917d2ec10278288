#pragma once

#include "ListingState.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace tessra::fileprovider {

// Listing pages already stored, freed by the thread that answers the next
// page (once it handed that page over) rather than by the storing queue: a
// fill's storing queue is its slowest stage, while the threads answering
// pages mostly wait for the service. At most `itemsKept` items wait; past
// that the storer frees them.
class SpentPages {
public:
    static constexpr std::size_t itemsKept = 2 * 1000;

    // On the storing queue, after the lock.
    void keep(std::vector<ArrivedPage>&& pages)
    {
        std::size_t items = 0;
        for (const ArrivedPage& page : pages)
            items += page.items.size();
        std::unique_lock lock(mutex_);
        if (items_ + items > itemsKept) {
            lock.unlock();
            pages.clear(); // freed here
            return;
        }
        items_ += items;
        for (ArrivedPage& page : pages)
            kept_.push_back(std::move(page));
        pages.clear();
    }
    // Where a page arrived, once it is handed to the store.
    void release()
    {
        std::vector<ArrivedPage> spent;
        {
            std::lock_guard lock(mutex_);
            if (kept_.empty())
                return;
            spent.swap(kept_);
            items_ = 0;
        }
    }
private:
    std::mutex mutex_;
    std::vector<ArrivedPage> kept_;
    std::size_t items_ = 0;
};

} // namespace tessra::fileprovider
