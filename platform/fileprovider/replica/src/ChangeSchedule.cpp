#include "ChangeSchedule.h"

#include <algorithm>

namespace tessra::fileprovider {

ChangeSchedule::ChangeSchedule(Limits limits)
    : limits_(limits)
{
}

std::vector<PendingChange> ChangeSchedule::ready(const ChangeReader& changes, const ParentReader& parentOf,
    const foundation::Clock& clock) const
{
    std::vector<PendingChange> ready;
    const std::size_t room = std::size_t(std::max(1, limits_.maximumInFlight));
    if (inFlight_.size() >= room)
        return ready;
    // The clock only when a change waits for a retry.
    const auto now = retryAt_.empty() ? foundation::Clock::TimePoint {} : clock.monotonicNow();
    // What the changes before the one looked at touch: their items, the
    // folders above those, and whether one of them deletes.
    std::set<QString> earlierItems;
    std::set<QString> aboveEarlier;
    bool earlierDeletion = false;
    // A folder and the folders above it, read once for all its changed children.
    std::map<QString, std::vector<QString>> upFrom;
    const auto foldersFrom = [&](const ItemIdentifier& start) -> const std::vector<QString>& {
        if (const auto known = upFrom.find(start.text()); known != upFrom.end())
            return known->second;
        std::vector<QString> chain;
        ItemIdentifier at = start;
        for (int depth = 0; depth < 4096; ++depth) {
            if (const auto known = upFrom.find(at.text()); known != upFrom.end()) {
                chain.insert(chain.end(), known->second.begin(), known->second.end());
                break;
            }
            chain.push_back(at.text());
            if (at == ItemIdentifier::rootContainer())
                break;
            const auto parent = parentOf(at);
            if (!parent)
                break;
            at = *parent;
        }
        return upFrom.emplace(start.text(), std::move(chain)).first->second;
    };
    static const std::vector<QString> none;
    // Whether the change looked at fills the room left.
    const auto look = [&](const PendingChange& change) {
        const auto parent = change.identifier == ItemIdentifier::rootContainer() ? std::nullopt : parentOf(change.identifier);
        const std::vector<QString>& above = parent ? foldersFrom(*parent) : none;
        // A change waits while one before it touches the same item, a folder
        // above it or an item below it, and a deletion waits for (and holds
        // up) every other; changes of unrelated items go side by side.
        bool waits = earlierDeletion || (change.kind == ChangeKind::Delete && !earlierItems.empty())
            || earlierItems.count(change.identifier.text()) || aboveEarlier.count(change.identifier.text());
        for (const QString& folder : above)
            waits = waits || earlierItems.count(folder);
        const auto retry = retryAt_.find(change.id);
        waits = waits || inFlight_.count(change.id) || (retry != retryAt_.end() && retry->second > now);
        if (!waits) {
            ready.push_back(change);
            if (inFlight_.size() + ready.size() >= room)
                return true;
        }
        earlierItems.insert(change.identifier.text());
        aboveEarlier.insert(above.begin(), above.end());
        earlierDeletion = earlierDeletion || change.kind == ChangeKind::Delete;
        return false;
    };
    // Read a few at a time: the room is mostly filled by the first ones.
    constexpr int readAtOnce = 32;
    std::int64_t after = 0;
    for (int looked = 0; looked < changesLookedAt;) {
        const int wanted = std::min(readAtOnce, changesLookedAt - looked);
        const auto read = changes(wanted, after);
        for (const PendingChange& change : read) {
            if (look(change))
                return ready;
            after = change.id;
        }
        looked += int(read.size());
        if (int(read.size()) < wanted)
            break;
    }
    return ready;
}

std::chrono::milliseconds ChangeSchedule::retryDelay(int attempt, std::chrono::milliseconds first, std::chrono::milliseconds maximum)
{
    auto delay = first;
    for (int n = 1; n < attempt && delay < maximum; ++n)
        delay *= 2;
    return std::min(delay, maximum);
}

foundation::Clock::TimePoint ChangeSchedule::failedAt(std::int64_t id, foundation::Clock::TimePoint now)
{
    const int attempt = ++attempts_[id];
    const auto delay = retryDelay(attempt, limits_.firstRetryDelay, limits_.maximumRetryDelay);
    const auto deadline = now + std::chrono::duration_cast<foundation::Clock::Duration>(delay);
    retryAt_[id] = deadline;
    return deadline;
}

void ChangeSchedule::settled(std::int64_t id)
{
    attempts_.erase(id);
    retryAt_.erase(id);
}

int ChangeSchedule::resendsOf(std::int64_t id) const
{
    const auto found = resends_.find(id);
    return found == resends_.end() ? 0 : found->second;
}

bool ChangeSchedule::resentAs(std::int64_t again, int resends)
{
    resends_[again] = resends;
    if (resends <= 1)
        return false;
    attempts_[again] = resends - 1;
    return true;
}

std::optional<PendingChange> ChangeSchedule::joinedChange(
    const std::vector<PendingChange>& changes, const PendingChange& change) const
{
    if (changes.empty())
        return std::nullopt;
    const PendingChange& last = changes.back();
    if (isInFlight(last.id) || last.kind == ChangeKind::Delete || change.kind == ChangeKind::Delete)
        return std::nullopt;
    PendingChange joined = last;
    if (joined.kind == ChangeKind::Modify)
        joined.fields |= change.fields;
    return joined;
}

} // namespace tessra::fileprovider
