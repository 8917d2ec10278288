#pragma once

// A folder's listing while its pages arrive: what the engine's queue and the importer share.

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/fileprovider/Extension.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QSet>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::fileprovider {

// What a listed item's row holds if it is new here, made before the lock.
struct PreparedRow {
    ReplicaItem fields; // fieldsFrom(item, none), under its own name
    EncodedItem encoded;
    // Well formed, not the root, under a name the local tree can hold.
    bool plain = false;
};

// A listing's page as the extension answered it.
struct ArrivedPage {
    std::vector<ItemPtr> items;
    std::vector<PreparedRow> rows;
    bool more = false;
    std::optional<foundation::Error> failure;
};

// A listing in progress: pages gathered until the last one.
struct ListingState {
    ItemIdentifier folder;
    std::shared_ptr<Enumerator> enumerator;
    QSet<QString> listed; // every identifier the pages so far held
    std::optional<foundation::Error> storeFailure;
    int pages = 0;
    std::optional<SyncAnchor> anchor; // the initial listing stores it with the root's items
    bool gathering = false; // whether its first page decided if its children are gathered
    Handler<void> completion;
    int asked = 0; // pages asked for so far
    // On the engine's queue: its child folders in their listing order, and
    // whether it was started by the reading ahead and has ended.
    std::vector<ItemIdentifier> childFolders;
    bool ahead = false;
    bool ended = false;
    // Set once a listing ahead is dropped: no further page is asked for.
    std::atomic<bool> cancelled { false };
    // Pages answered and not yet stored, in the order they were asked for
    // (the extension's threads add them, the engine's queue takes them).
    // A page's answer may be ready before the one asked for before it.
    void arrive(foundation::DispatchQueue& queue, int page, ArrivedPage answer, std::function<void()> store)
    {
        std::lock_guard lock(arrivedMutex);
        early.emplace(page, std::move(answer));
        for (auto first = early.begin(); first != early.end() && first->first == handedOver; first = early.begin()) {
            arrived.push_back(std::move(first->second));
            early.erase(first);
            ++handedOver;
            queue.async(store);
        }
    }
    // The page after one that just ended: asked for at once while few pages
    // wait to be stored, else kept for the store to ask for as it takes
    // some. True when the caller asks for it now.
    bool askNowOrDefer(const Page& next)
    {
        std::lock_guard lock(arrivedMutex);
        if (arrived.size() + early.size() < pagesWaitingAtMost)
            return true;
        deferredNext = next;
        return false;
    }
    // The pages that arrived so far, up to `items` items (at least one page),
    // up to the first failure or the last page; and the next page to ask
    // for, if one waited for this.
    std::vector<ArrivedPage> take(std::size_t itemsAtMost, std::optional<Page>& askNext)
    {
        std::vector<ArrivedPage> pages;
        std::size_t items = 0;
        std::lock_guard lock(arrivedMutex);
        while (!arrived.empty() && (pages.empty() || items + arrived.front().items.size() <= itemsAtMost)) {
            const bool ends = !arrived.front().more;
            items += arrived.front().items.size();
            pages.push_back(std::move(arrived.front()));
            arrived.pop_front();
            if (ends)
                break;
        }
        if (!pages.empty() && deferredNext) {
            askNext = std::move(deferredNext);
            deferredNext.reset();
        }
        return pages;
    }
    // Pages fetched ahead of the store are held in memory: a few.
    static constexpr std::size_t pagesWaitingAtMost = 8;
    // The answers in order, taken by the engine's queue.
    std::mutex arrivedMutex;
    std::deque<ArrivedPage> arrived;
    // Under the engine's lock. Whether its first page was stored.
    bool started = false;
    // The local names of every child of the folder, while they are known to
    // be only what this listing's pages added to a folder that had none: the
    // replica wrote no other item row since (`writesSeen`).
    std::optional<QSet<QByteArray>> ownNames;
    std::uint64_t writesSeen = 0;
    // The identifiers of the items added that way, not yet in `listed`
    // (needed there only when the folder's names are no longer known).
    std::vector<QString> ownListed;

private:
    std::optional<Page> deferredNext;   // under arrivedMutex
    int handedOver = 0;                 // under arrivedMutex
    std::map<int, ArrivedPage> early;   // ready before a page asked for earlier
};

} // namespace tessra::fileprovider
