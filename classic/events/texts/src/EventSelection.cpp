/*
 * Decides from an event's action and the paths and identifiers of its items whether its row may be
 * picked, and separately which identifier a pick opens. The two answers are computed
 * independently: a refused row can still have a target, as a trash event on item "1" does. Both
 * functions read the event and keep nothing.
 */
#include "tessra/classic_event_texts/EventSelection.h"

#include "EventTextsLog.h"

namespace tessra::classic_event_texts {

using classic_records::QRVEvent;
using classic_records::QRVEventItem;

namespace {

// The pointer refers into `event`, so it must not outlive it.
const QRVEventItem* itemOf(const QRVEvent& event)
{
    return event.target && event.target->item ? &*event.target->item : nullptr;
}

const QRVEventItem* toItemOf(const QRVEvent& event)
{
    return event.target && event.target->toItem ? &*event.target->toItem : nullptr;
}

bool hasPath(const QRVEventItem* item)
{
    return item != nullptr && item->path.has_value();
}

bool hasIdentifier(const QRVEventItem* item)
{
    return item != nullptr && item->identifier.has_value();
}

bool selectable(const QRVEvent& event)
{
    const QRVEventItem* item = itemOf(event);
    const QRVEventItem* toItem = toItemOf(event);
    switch (event.action) {
    case QRVEvent::create:
    case QRVEvent::modify:
        return hasPath(item) && hasIdentifier(item);
    case QRVEvent::copy:
    case QRVEvent::move:
        // A destination with a path decides alone: without an identifier it refuses the row, even
        // when the source is complete.
        if (hasPath(toItem)) {
            return hasIdentifier(toItem);
        }
        return hasPath(item) && hasIdentifier(item);
    case QRVEvent::rename:
        return hasPath(toItem) && hasIdentifier(toItem);
    default:
        return false;
    }
}

} // namespace

bool allowsActions(const QRVEvent& event)
{
    if (event.action == QRVEvent::trash) {
        return false;
    }
    const bool allowed = selectable(event);
    if (!allowed) {
        TESSRA_LOG_DEBUG(eventTextsLogger(), "allowsActions", QStringLiteral("unknown case. event: ") + event.description());
    }
    return allowed;
}

std::optional<QString> targetItemID(const QRVEvent& event)
{
    // A copy opens its source: copying "1" to "2" gives "1", while moving it gives "2".
    const bool toDestination = event.action == QRVEvent::move || event.action == QRVEvent::rename;
    const QRVEventItem* item = toDestination ? toItemOf(event) : itemOf(event);
    return item != nullptr ? item->identifier : std::nullopt;
}

} // namespace tessra::classic_event_texts
