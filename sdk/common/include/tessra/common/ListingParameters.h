#pragma once

#include "tessra/common/ItemParameters.h"
#include "tessra/common/ItemRecords.h"
#include "tessra/common/WebService.h"

#include <tessra/foundation/Task.h>

#include <QDateTime>
#include <QUrlQuery>

#include <cstdint>
#include <optional>
#include <vector>

// The listings of the File Provider extension (docs/service-api.md): the
// user's volumes, a folder's children page by page, and the activity log.
namespace tessra::common::WebService {

// The volumes the user belongs to, My Folder's included (callers that want
// the projects leave it out).
struct MyVolumesParameter {
    using ReturnType = std::vector<ZVWVolume>;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/users/me/volumes";
    static constexpr Target target = Target::api;

    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// One page of a folder's children.
struct LSPage {
    std::int64_t totalCount = 0;
    std::vector<LSItem> items;
    // How many entries the answer held, the unreadable ones (left out of
    // `items`) included: a page is held to its size by this.
    std::int64_t entryCount = 0;
};

// The children of a folder ("01": My Folder) from `offset`, at most `limit`.
struct LSParameter {
    using ReturnType = LSPage;
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString id;
    std::int64_t offset = 0;
    std::int64_t limit = 200;

    QString requestPath() const { return QStringLiteral("/folders/") + encodedPathSegment(id) + QStringLiteral("/ls"); }
    QUrlQuery queryItems() const;
    // A malformed item is logged and left out.
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// One page of the activity log as it was answered: the events that could be
// read, and how many entries the page held (an unreadable entry is logged
// and left out, but still counts for the paging).
struct EventsPage {
    std::int64_t totalCount = 0;
    std::int64_t entryCount = 0;
    std::vector<ZVWEvent> events;
};

// Without `from`: the newest events first (the latest `limit`). With
// `from`: the events performed at or after it, oldest first, from `offset`.
struct ZVWEventsParameter {
    using ReturnType = EventsPage;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/events";
    static constexpr Target target = Target::api;
    static constexpr std::int64_t pageLimit = 1000;

    std::optional<QDateTime> from;
    std::int64_t offset = 0;
    std::int64_t limit = pageLimit;

    QUrlQuery queryItems() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

} // namespace tessra::common::WebService

namespace tessra::common {

class WebConnection;

// The first instant after `seconds` (since 1970) that the service's
// millisecond dates can name: seconds + 0.001, rounded to the nearest
// millisecond. An event at the anchor's own millisecond lies before it, one
// a millisecond later is at it.
QDateTime eventsBoundAfter(double seconds);

// The events after an anchor, oldest first: every page from the inclusive
// bound `from` up to the total the first page announced (a page that is
// empty or a negative total ends it), so that an anchor taken from the last
// event never passes over events that were not read. Throws TaskError.
foundation::Task<std::vector<ZVWEvent>> eventsFrom(WebConnection connection, QDateTime from);
// The newest event, if there is one. Throws TaskError.
foundation::Task<std::optional<ZVWEvent>> latestEvent(WebConnection connection);

} // namespace tessra::common
