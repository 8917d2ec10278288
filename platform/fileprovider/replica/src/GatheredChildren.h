#pragma once

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessra::fileprovider {

// A folder listed while it has no children in the replica gathers the
// children its pages store, as the store tells them; once the last page is
// committed, the first reading of the folder takes them without a trip to
// the database. Anything else that touches the folder meanwhile spoils
// them. No lock of its own: the engine calls it under its lock.
class GatheredChildren {
public:
    // The listing of an empty folder stores its first page.
    void begin(const ItemIdentifier& folder) { filling_[folder.text()] = Filling {}; }
    // What the store wrote; `storing`: the folder whose listing's page is
    // being stored (only its own pages are known to be committed with it).
    void noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after,
        const ItemIdentifier* storing);
    // A page of the folder's listing is committed (or rolled back); `last`: the listing's last.
    void endPage(const ItemIdentifier& folder, bool committed, bool last);
    // The listing failed.
    void drop(const ItemIdentifier& folder) { filling_.erase(folder.text()); }
    // Rows changed without the store telling each.
    void spoilAll();
    void clear();
    bool empty() const { return filling_.empty() && listed_.empty(); }

    // The folder's children as its listing stored them, once (in the order stored).
    std::optional<std::vector<ReplicaItem>> take(const ItemIdentifier& folder);
    // In the database's order (SQLite's text order of local names).
    static std::vector<ReplicaItem> inStoreOrder(std::vector<ReplicaItem> children);

private:
    void touched(const ItemIdentifier& folder, const std::optional<ReplicaItem>& before,
        const std::optional<ReplicaItem>& after, const ItemIdentifier* storing);

    struct Filling {
        std::vector<ReplicaItem> children; // in the order stored
        std::vector<bool> gone; // by position, made at the first child gone again
        std::size_t visible = 0; // the children not gone
        bool isGone(std::size_t at) const { return at < gone.size() && gone[at]; }
        // By identifier, made at the first change of an item stored before
        // (an item new to the replica is appended without it).
        std::unordered_map<QString, std::size_t> positions;
        bool indexed = false;
        bool spoiled = false;
    };
    std::map<QString, Filling> filling_;
    static constexpr std::size_t listedKept = 8;
    std::map<QString, std::vector<ReplicaItem>> listed_; // until read or changed
};

} // namespace tessra::fileprovider
