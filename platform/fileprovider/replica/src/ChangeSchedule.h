#pragma once

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/foundation/Clock.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tessra::fileprovider {

// Which of the unsent changes may go now, and when one that failed is tried
// again. Changes go in order where one depends on another (the same item, a
// folder above or below it, any deletion), unrelated ones side by side up to
// a limit. No lock of its own: the engine calls it under its lock.
class ChangeSchedule {
public:
    struct Limits {
        int maximumInFlight = 4;
        std::chrono::milliseconds firstRetryDelay = std::chrono::seconds(2);
        std::chrono::milliseconds maximumRetryDelay = std::chrono::minutes(5);
    };
    explicit ChangeSchedule(Limits limits);

    // The queue's changes from the front: up to `limit` after the change `after`.
    using ChangeReader = std::function<std::vector<PendingChange>(int limit, std::int64_t after)>;
    // The folder an item is in; none when the replica has no such item.
    using ParentReader = std::function<std::optional<ItemIdentifier>(const ItemIdentifier&)>;
    // The changes that may go now, in order; the clock is read only when a
    // change waits for a retry.
    std::vector<PendingChange> ready(const ChangeReader& changes, const ParentReader& parentOf,
        const foundation::Clock& clock) const;
    static constexpr int changesLookedAt = 1024; // the front of the queue looked at

    void sent(std::int64_t id) { inFlight_.insert(id); }
    // Answered, given up or stopped: no longer on its way.
    void landed(std::int64_t id) { inFlight_.erase(id); }
    bool isInFlight(std::int64_t id) const { return inFlight_.count(id) != 0; }
    const std::set<std::int64_t>& inFlight() const { return inFlight_; }

    // One more failed attempt: when the next may be made (the delay doubles
    // from the first up to the maximum).
    foundation::Clock::TimePoint failedAt(std::int64_t id, foundation::Clock::TimePoint now);
    static std::chrono::milliseconds retryDelay(int attempt, std::chrono::milliseconds first, std::chrono::milliseconds maximum);
    // Its attempts are over (answered, or dropped).
    void settled(std::int64_t id);

    // A change sent again because the service left fields pending: the
    // first time at once, then with the usual back-off.
    int resendsOf(std::int64_t id) const;
    // Whether `again` (the `resends`th in a row) waits for a retry.
    bool resentAs(std::int64_t again, int resends);
    void forgetResends(std::int64_t id) { resends_.erase(id); }

    // A new change of an item whose changes are `changes` (in their order):
    // the unsent one it joins, as it is then (a modification takes the new
    // fields; a creation sends the contents as they are when it goes), or
    // none when it goes after them. Nothing joins across a change in flight
    // or a deletion, and a deletion joins nothing.
    std::optional<PendingChange> joinedChange(const std::vector<PendingChange>& changes, const PendingChange& change) const;

private:
    Limits limits_;
    std::set<std::int64_t> inFlight_; // sent, not yet answered
    std::map<std::int64_t, int> attempts_;
    std::map<std::int64_t, int> resends_; // how often pending fields came back in a row
    std::map<std::int64_t, foundation::Clock::TimePoint> retryAt_;
};

} // namespace tessra::fileprovider
