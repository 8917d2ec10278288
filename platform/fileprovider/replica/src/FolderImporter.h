#pragma once

#include "GatheredChildren.h"
#include "ListingState.h"

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/fileprovider/Extension.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::fileprovider {

// What a folder's listing does to the replica: its pages stored as they
// arrive (new items in whole statements, others as updates), what the
// listing no longer holds removed once the last page is in, the folder then
// listed (and the first anchor stored with the root's items), and the
// children a first listing stored kept for the folder's first reading. One
// listing per folder: later askers wait for it.
//
// No lock of its own: every call but prepareRow is made under the engine's
// lock. The extension's answers reach it on the engine's queue; asking the
// extension and answering the askers is the engine's.
class FolderImporter {
public:
    // How an item that is not plainly new, and one no longer listed, reach
    // the replica: the way of the service's changes.
    struct ServiceEdits {
        // `fields`: what fieldsFrom(item, none) gave; `mayBeNew` false: the
        // item is known to have a row or its name to be taken.
        std::function<bool(const Item& item, const ReplicaItem* fields, bool mayBeNew)> update;
        std::function<bool(const ItemIdentifier& identifier)> remove;
    };
    // `store`: the engine's, which a removal of the domain's data replaces.
    FolderImporter(const std::unique_ptr<ReplicaStore>& store, ServiceEdits edits);
    FolderImporter(const FolderImporter&) = delete;
    FolderImporter& operator=(const FolderImporter&) = delete;

    // A transaction takes whole pages up to this many items (at least one page).
    static constexpr std::size_t pagesStoredTogether = 1000;
    // Made on the extension's thread, out of the engine's lock.
    static PreparedRow prepareRow(const Item& item);

    // The first asker of the folder's listing is told true, and lists it;
    // the others wait for its answer. `ahead`: the engine reading ahead,
    // not a caller.
    bool join(const ItemIdentifier& folder, Handler<void> completion, bool ahead = false);
    // Whether a caller (not only the reading ahead) waits for the listing.
    bool askedFor(const ItemIdentifier& folder) const;
    // The listing ended: those who asked for it.
    std::vector<Handler<void>> finish(const ItemIdentifier& folder);

    // Reading ahead: the child folders of a folder a caller asked for are
    // listed before anyone asks, a few at once, so the next folder a walk
    // opens is fetched (and mostly stored) by then. Only those children: a
    // folder listed ahead adds its own only once a caller asks for it too.
    // The latest asked folder's children go first, in their listing order
    // (a walk goes down before it goes on); at most `queuedAhead` wait.
    static constexpr std::size_t queuedAhead = 4096;
    void queueAhead(const std::vector<ItemIdentifier>& childFolders);
    // The next folders to list ahead, so that at most `atOnce` are being
    // listed that way: none listed or being listed already.
    std::vector<ItemIdentifier> startAhead(int atOnce);
    // A listing started by startAhead ended.
    void endedAhead() { --listingAhead_; }
    // The domain stops: nothing more is listed ahead.
    void forgetAhead() { ahead_.clear(); }

    // The folder (and with `below`, every folder under it) is listed again
    // on its next listing; what was made here is never unlisted.
    bool forgetListed(const ItemIdentifier& folder, bool below);

    // The pages that arrived, in one transaction; `last` ends the listing.
    // `gathering`: someone hears of stored items (a mount), and may read a
    // first listing's children as gathered.
    foundation::Result<void> storePages(ListingState& state, std::vector<ArrivedPage>& pages, bool last, bool gathering);
    // The listing failed: nothing gathered stands.
    void failed(const ListingState& state) { gathered_.drop(state.folder); }

    // What the store wrote, while someone hears of it.
    void noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after);
    // Rows changed without the store telling each (or it was replaced).
    void spoilGathered() { gathered_.spoilAll(); }
    void clearGathered() { gathered_.clear(); }
    // The folder's children as its first listing stored them, once.
    std::optional<std::vector<ReplicaItem>> takeGathered(const ItemIdentifier& folder) { return gathered_.take(folder); }

private:
    void beginStoringPage(ListingState& state, bool gathering);
    void endStoringPage(ListingState& state, bool committed, bool last);
    // A page of the listing, each item's identifier noted in the listing.
    bool applyPage(ListingState& state, const ArrivedPage& page);
    // The same in a folder whose names are all known, when every item of
    // the page is new there: none when it is not (nothing was written).
    std::optional<bool> applyOwnPage(ListingState& state, const ArrivedPage& page);

    const std::unique_ptr<ReplicaStore>& store_;
    ServiceEdits edits_;
    GatheredChildren gathered_;
    const ListingState* storingPageOf_ = nullptr;
    struct Waiting {
        std::vector<Handler<void>> handlers;
        bool asked = false; // by a caller
    };
    std::map<QString, Waiting> waiting_;
    std::deque<ItemIdentifier> ahead_;
    int listingAhead_ = 0;
};

} // namespace tessra::fileprovider
