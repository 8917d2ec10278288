/*
 * Answers the system's two questions about change: how far the service's history reaches now, and
 * what happened since an anchor it was given earlier. Both entry points return at once and do
 * their work in a spawned task that holds the enumerator alive. An anchor is a point in time: the
 * date of the latest event when asked fresh, or the one that the analysis of the events arrives
 * at. Changes go into the shared item cache before the observer hears of them, and the new anchor
 * is handed over last.
 */
#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/TessraItemCache.h"

#include <tessra/common/ListingParameters.h>
#include <tessra/common/Utilities.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

// Gives no anchor when the request fails; a history without events is not a failure and still gets
// one.
foundation::Task<std::optional<SyncAnchorDate>> ItemEnumerator::latestAnchor() const
{
    const QString function = QStringLiteral("currentSyncAnchor()");
    common::info(m_logger, QStringLiteral("Called"), source, function, __LINE__);
    foundation::Clock& clock = foundation::defaultClock();
    const auto start = clock.monotonicNow();
    // Two layers: the outer is empty until the service has answered, the inner is empty when it
    // answered that there is no event. Past the failure check the outer one is filled, so
    // `*latest` tests the inner.
    std::optional<std::optional<common::ZVWEvent>> latest;
    std::optional<foundation::Error> failure;
    try {
        auto request = common::latestEvent(m_context.connection);
        latest = co_await std::move(request);
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        common::error(m_logger, failure->localizedDescription(), source, function, __LINE__);
        co_return std::nullopt;
    }
    SyncAnchorDate anchor;
    if (*latest) {
        common::info(m_logger, QStringLiteral("Get latest event from cloud"), source, function, __LINE__);
        anchor = SyncAnchorDate::fromDate((*latest)->performedAt);
    } else {
        common::info(m_logger, QStringLiteral("Nothing"), source, function, __LINE__);
        // With no event to date it by, the anchor is the present moment by the wall clock. The
        // monotonic clock serves for durations and has no calendar date to give.
        anchor = SyncAnchorDate { std::chrono::duration<double>(clock.now().time_since_epoch()).count() };
    }
    // The copy decoded from bytes is for the log, which so shows the date that survives the
    // encoding. The caller gets `anchor` itself.
    const SyncAnchorDate readBack = SyncAnchorDate::fromData(anchor.toData());
    common::info(m_logger, QStringLiteral("newAnchor: ") + common::ISO8601String(readBack.date()), source, function,
        __LINE__);
    const double seconds = std::chrono::duration<double>(clock.monotonicNow() - start).count();
    common::info(m_logger, timingLine(seconds), source, function, __LINE__);
    co_return anchor;
}

// The completion is called from the spawned task, with no value if the latest event could not be
// fetched.
void ItemEnumerator::currentSyncAnchor(std::function<void(std::optional<fp::SyncAnchor>)> completion)
{
    // Counted as running work: the program ends only once none reads what it tears down.
    foundation::spawn([self = shared_from_this(), completion = std::move(completion),
                          running = std::make_shared<detail::RunningWork>()]() -> foundation::Task<void> {
        auto anchor = self->latestAnchor();
        const std::optional<SyncAnchorDate> date = co_await std::move(anchor);
        completion(date ? std::optional(date->anchor()) : std::nullopt);
    });
}

void ItemEnumerator::enumerateChanges(std::shared_ptr<fp::ChangeObserver> observer, const fp::SyncAnchor& anchor)
{
    const SyncAnchorDate date = SyncAnchorDate::fromAnchor(anchor);
    common::info(m_logger, QStringLiteral("anchor: ") + common::ISO8601String(date.date()), source,
        QStringLiteral("enumerateChanges(for:from:)"), __LINE__);
    // `anchor` is a reference here, and the task may outlive what it refers to, so the capture
    // takes a copy.
    foundation::spawn([self = shared_from_this(), observer = std::move(observer), anchor,
                          running = std::make_shared<detail::RunningWork>()]() -> foundation::Task<void> {
        auto changes = self->reportChanges(observer, anchor);
        co_await std::move(changes);
    });
}

// Leaves the try block in one of three states: a failure, no events, or a filled `analysis`. Each
// ends in a single finishing call to the observer, and the last branch may read `analysis` because
// the other two are ruled out.
foundation::Task<void> ItemEnumerator::reportChanges(std::shared_ptr<fp::ChangeObserver> observer, fp::SyncAnchor anchor) const
{
    const QString function = QStringLiteral("enumerateChanges(for:from:)");
    foundation::Clock& clock = foundation::defaultClock();
    const auto start = clock.monotonicNow();
    const SyncAnchorDate date = SyncAnchorDate::fromAnchor(anchor);
    std::optional<ChangeAnalysis> analysis;
    bool noEvents = false;
    std::optional<foundation::Error> failure;
    try {
        auto request = common::eventsFrom(m_context.connection, common::eventsBoundAfter(date.seconds));
        std::vector<common::ZVWEvent> events = co_await std::move(request);
        if (events.empty()) {
            noEvents = true;
        } else {
            auto analyzed = analyzeChanges(std::move(events));
            analysis = co_await std::move(analyzed);
        }
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        common::error(m_logger, failure->localizedDescription(), source, function, __LINE__);
        observer->finishEnumeratingWithError(*failure);
    } else if (noEvents) {
        common::debug(m_logger, QStringLiteral("No events"), source, function, __LINE__);
        // Nothing happened, so the same anchor goes back and the next request starts from the same
        // point.
        observer->finishEnumeratingChanges(anchor, false);
    } else {
        // The cache first: whoever the report wakes finds it up to date.
        for (const fp::ItemIdentifier& deleted : analysis->deletions) {
            m_context.itemCache->remove(deleted.text());
        }
        // Updates follow deletions, here and in the reports below: an identifier in both lists is
        // removed and then set, and so ends up present.
        for (const TessraItemPtr& item : analysis->updates) {
            m_context.itemCache->set(item->itemIdentifier().text(), item);
        }
        common::info(m_logger,
            QStringLiteral("Notify ") + QString::number(analysis->deletions.size()) + QStringLiteral(" deletion"), source,
            function, __LINE__);
        observer->didDeleteItems(analysis->deletions);
        common::info(m_logger,
            QStringLiteral("Notify ") + QString::number(analysis->updates.size()) + QStringLiteral(" updates"), source,
            function, __LINE__);
        // A vector of item pointers does not convert to a vector of base pointers, so the pointers
        // are copied one by one; the items themselves are shared with the cache.
        observer->didUpdateItems(std::vector<fp::ItemPtr>(analysis->updates.begin(), analysis->updates.end()));
        common::info(m_logger, QStringLiteral("newAnchor: ") + common::ISO8601String(analysis->anchor.date()), source,
            function, __LINE__);
        // Must follow both reports: the anchor tells the system that it has everything up to this
        // point. A failure hands over none.
        observer->finishEnumeratingChanges(analysis->anchor.anchor(), false);
    }
    const double seconds = std::chrono::duration<double>(clock.monotonicNow() - start).count();
    common::info(m_logger, timingLine(seconds), source, function, __LINE__);
}

} // namespace tessra::file_provider
