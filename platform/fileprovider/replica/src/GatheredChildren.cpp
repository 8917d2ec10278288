/*
 * Collects the children a folder's listing stores, page by page, and hands them out once as a
 * ready list. Each stored change reaches the old and the new parent through noticeStored; touched
 * then updates, or spoils, that folder's entry in filling_ and drops its finished list. endPage
 * discards an entry that was rolled back or spoiled, and after the last page moves the rest to
 * listed_, where take finds it. begin must come first: without an entry, changes and page ends
 * gather nothing.
 */
#include "GatheredChildren.h"

#include "EngineSupport.h"

#include <algorithm>
#include <numeric>

namespace tessra::fileprovider {

void GatheredChildren::noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after,
    const ItemIdentifier* storing)
{
    if (before)
        touched(before->parent, before, after, storing);
    // A move touches both folders, the old one losing the child and the new one gaining it; a
    // change within one folder is told once.
    if (after && (!before || after->parent != before->parent))
        touched(after->parent, before, after, storing);
}

void GatheredChildren::touched(const ItemIdentifier& folder, const std::optional<ReplicaItem>& before,
    const std::optional<ReplicaItem>& after, const ItemIdentifier* storing)
{
    listed_.erase(folder.text());
    const auto found = filling_.find(folder.text());
    if (found == filling_.end())
        return;
    // The mark stays until endPage, which drops the entry, so later pages of that listing gather
    // nothing.
    if (!storing || *storing != folder) {
        found->second.spoiled = true;
        return;
    }
    Filling& filling = found->second;
    if (!before) {
        // New to the replica, so not among those gathered.
        if (after->parent == folder) {
            // The position is the size before the append, so this must precede push_back.
            if (filling.indexed)
                filling.positions.emplace(after->identifier.text(), filling.children.size());
            filling.children.push_back(*after);
            ++filling.visible;
        }
        return;
    }
    if (!filling.indexed) {
        for (std::size_t at = 0; at < filling.children.size(); ++at) {
            if (!filling.isGone(at))
                filling.positions.emplace(filling.children[at].identifier.text(), at);
        }
        filling.indexed = true;
    }
    if (before->parent == folder) {
        if (const auto position = filling.positions.find(before->identifier.text()); position != filling.positions.end()) {
            // Children appended later lie past the end of this vector, and isGone counts them as
            // present.
            filling.gone.resize(filling.children.size());
            filling.gone[position->second] = true;
            filling.positions.erase(position);
            --filling.visible;
        }
    }
    if (after && after->parent == folder) {
        // An updated child was just taken out above, so it is appended again: with A at 0 and B at
        // 1, updating A marks 0 gone and puts A at 2, leaving visible at 2 of 3 slots.
        const auto [position, added] = filling.positions.try_emplace(after->identifier.text(), filling.children.size());
        if (added) {
            filling.children.push_back(*after);
            ++filling.visible;
        } else {
            filling.children[position->second] = *after;
        }
    }
}

void GatheredChildren::endPage(const ItemIdentifier& folder, bool committed, bool last)
{
    const auto found = filling_.find(folder.text());
    if (found == filling_.end())
        return;
    if (!committed || found->second.spoiled) {
        filling_.erase(found);
        return;
    }
    if (!last)
        return;
    Filling& filling = found->second;
    std::vector<ReplicaItem> visible;
    // visible still counts children being deleted, so these are looked for separately.
    const bool whole = filling.visible == filling.children.size()
        && std::none_of(filling.children.begin(), filling.children.end(), [](const ReplicaItem& child) { return child.deleting; });
    if (whole) {
        visible = std::move(filling.children); // mostly: every child the listing stored
    } else {
        visible.reserve(filling.visible);
        for (std::size_t at = 0; at < filling.children.size(); ++at) {
            if (!filling.isGone(at) && !filling.children[at].deleting)
                visible.push_back(std::move(filling.children[at]));
        }
    }
    filling_.erase(found);
    // At eight finished lists all are dropped before the new one goes in, which bounds the memory
    // held.
    if (listed_.size() >= listedKept)
        listed_.clear();
    listed_.insert_or_assign(folder.text(), std::move(visible));
}

void GatheredChildren::spoilAll()
{
    for (auto& [folder, filling] : filling_)
        filling.spoiled = true;
    listed_.clear();
}

void GatheredChildren::clear()
{
    filling_.clear();
    listed_.clear();
}

std::optional<std::vector<ReplicaItem>> GatheredChildren::take(const ItemIdentifier& folder)
{
    const auto listed = listed_.find(folder.text());
    // No value means nothing was gathered; an empty vector means the folder was listed and has no
    // children.
    if (listed == listed_.end())
        return std::nullopt;
    std::vector<ReplicaItem> children = std::move(listed->second);
    listed_.erase(listed);
    return children;
}

std::vector<ReplicaItem> GatheredChildren::inStoreOrder(std::vector<ReplicaItem> children)
{
    // Pages mostly come in that order already; else the items move once.
    const auto before = [&children](std::size_t a, std::size_t b) {
        return enginesupport::inCodePointOrder(children[a].localName, children[b].localName);
    };
    // Positions are sorted instead of items, and the comparison reads children, so nothing may be
    // moved out before the sort ends. Names b, a, c give the order 1, 0, 2.
    std::vector<std::size_t> order(children.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    if (std::is_sorted(order.begin(), order.end(), before))
        return children;
    std::sort(order.begin(), order.end(), before);
    std::vector<ReplicaItem> sorted;
    sorted.reserve(children.size());
    for (const std::size_t position : order)
        sorted.push_back(std::move(children[position]));
    return sorted;
}

} // namespace tessra::fileprovider
