/*
 * Builds the queries for the web service's list calls and turns their answers into records. Each
 * decode first runs the answer through one shared check of its array and total, then decodes the
 * entries one by one; volumes fail as a whole on a bad entry, while listings and events log it and
 * go on. Two coroutines build on the event parameter: one pages through events from a start time,
 * the other asks for a single event. The paging needs each page to report how many entries the
 * answer held, not how many could be decoded.
 */
#include "tessra/common/ListingParameters.h"

#include "tessra/common/EntryError.h"
#include "tessra/common/Log.h"
#include "tessra/common/Utilities.h"
#include "tessra/common/WebConnection.h"

#include <tessra/logging/Logger.h>

#include <QTimeZone>

#include <cmath>
#include <iterator>

namespace tessra::common {

namespace WebService {

namespace {

// The "entries" array and "total_count" of a list answer.
struct ListAnswer {
    std::int64_t totalCount = 0;
    // Borrowed from the dictionary given to listAnswer, which must outlive this struct.
    const foundation::Array* entries = nullptr;
};

// An absent "entries" and one that is no array both end as missingField. The total may be absent:
// an answer with three entries and no "total_count" counts as 3. A total that is present but no
// integer is an error and does not fall back to the size.
foundation::Result<ListAnswer> listAnswer(const foundation::Dictionary& answer, const QString& record)
{
    const foundation::Value* total = answer.find(QStringLiteral("total_count"));
    const foundation::Value* entries = answer.find(QStringLiteral("entries"));
    if (entries == nullptr || entries->asArray() == nullptr) {
        return entryError(EntryErrorCode::missingField, record, QStringLiteral("entries"));
    }
    ListAnswer list { 0, entries->asArray() };
    if (total != nullptr) {
        const foundation::Number* number = total->asNumber();
        // Booleans are numbers to foundation::Number too, so they are refused by name; otherwise
        // true could pass as a total.
        if (number == nullptr || !number->isInteger() || number->isBoolean()) {
            return entryError(EntryErrorCode::wrongType, record, QStringLiteral("total_count"));
        }
        list.totalCount = number->toInt64();
    } else {
        list.totalCount = static_cast<std::int64_t>(list.entries->size());
    }
    return list;
}

// All or nothing: the first entry that is no dictionary or does not decode ends the call with its
// error, and the records decoded before it are dropped.
template <class Record>
foundation::Result<std::vector<Record>> decodeAll(const foundation::Array& entries, const QString& record)
{
    std::vector<Record> records;
    records.reserve(entries.size());
    for (const foundation::Value& entry : entries) {
        const foundation::Dictionary* json = entry.asDictionary();
        if (json == nullptr) {
            return entryError(EntryErrorCode::wrongType, record, QStringLiteral("entries"));
        }
        foundation::Result<Record> decoded = Record::decode(*json);
        if (!decoded.ok()) {
            return decoded.error();
        }
        records.push_back(std::move(decoded).value());
    }
    return records;
}

} // namespace

// The total is checked by listAnswer but not handed on, so a malformed "total_count" still fails
// the volume list.
foundation::Result<MyVolumesParameter::ReturnType> MyVolumesParameter::decode(const foundation::Dictionary& answer)
{
    const auto list = listAnswer(answer, QStringLiteral("volume list"));
    if (!list.ok()) {
        return list.error();
    }
    return decodeAll<ZVWVolume>(*list.value().entries, QStringLiteral("volume list"));
}

QUrlQuery LSParameter::queryItems() const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    return query;
}

foundation::Result<LSPage> LSParameter::decode(const foundation::Dictionary& answer)
{
    const auto list = listAnswer(answer, QStringLiteral("listing"));
    if (!list.ok()) {
        return list.error();
    }
    // The last value is the number of entries in the answer, taken before any is left out: 100
    // entries of which 2 are unreadable give 98 items and a count of 100.
    LSPage page { list.value().totalCount, {}, static_cast<std::int64_t>(list.value().entries->size()) };
    page.items.reserve(list.value().entries->size());
    static const logging::Logger logger = commonLogger(QStringLiteral("WebConnection"));
    for (const foundation::Value& entry : *list.value().entries) {
        const foundation::Dictionary* json = entry.asDictionary();
        // An entry that is no dictionary becomes a failed result here, so it takes the same
        // log-and-skip path as one that LSItem refuses.
        foundation::Result<LSItem> item = json != nullptr
            ? LSItem::decode(*json)
            : foundation::Result<LSItem>(entryError(EntryErrorCode::wrongType, QStringLiteral("listing"), QStringLiteral("entries")));
        if (!item.ok()) {
            // One unreadable entry (a size past 64 bits, a name that is no
            // UTF-8) does not hide the folder's other children.
            common::error(logger, QStringLiteral("Listing entry left out: ") + item.error().localizedDescription(),
                QStringLiteral("ListingParameters"), QStringLiteral("decode"), __LINE__);
            continue;
        }
        page.items.push_back(std::move(item).value());
    }
    return page;
}

// Without a start time only the limit is sent, even if an offset was set; order and position are
// then the service's default. With one, oldest-first order keeps the offsets of earlier events
// steady while new events are added at the end.
QUrlQuery ZVWEventsParameter::queryItems() const
{
    QUrlQuery query;
    if (from) {
        // Encoded here because QUrlQuery leaves a plus sign as it is, and a server that decodes
        // form data reads that as a space.
        query.addQueryItem(QStringLiteral("from"), QString::fromLatin1(QUrl::toPercentEncoding(ISO8601String(*from))));
        query.addQueryItem(QStringLiteral("order"), QStringLiteral("oldest"));
        query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
    }
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    return query;
}

foundation::Result<EventsPage> ZVWEventsParameter::decode(const foundation::Dictionary& answer)
{
    const auto list = listAnswer(answer, QStringLiteral("event list"));
    if (!list.ok()) {
        return list.error();
    }
    // The entry count is that of the raw answer, since eventsFrom moves its offset by it.
    EventsPage page { list.value().totalCount, static_cast<std::int64_t>(list.value().entries->size()), {} };
    static const logging::Logger logger = commonLogger(QStringLiteral("WebConnection"));
    for (const foundation::Value& entry : *list.value().entries) {
        const foundation::Dictionary* json = entry.asDictionary();
        foundation::Result<ZVWEvent> event
            = json != nullptr ? ZVWEvent::decode(*json)
                              : foundation::Result<ZVWEvent>(entryError(EntryErrorCode::wrongType, QStringLiteral("event list"), QStringLiteral("entries")));
        if (!event.ok()) {
            // One unreadable event does not hide the others.
            common::debug(logger, QStringLiteral("Event skipped: ") + event.error().localizedDescription(),
                QStringLiteral("ListingParameters"), QStringLiteral("decode"), __LINE__);
            continue;
        }
        page.events.push_back(std::move(event).value());
    }
    return page;
}

} // namespace WebService

// Gives the first whole millisecond after a time in seconds since the epoch, so that a query from
// there leaves out the event at that time: 10.25 becomes 10251 ms. Rounding matters because the
// product may land just below the whole number, and the cast alone would cut off that millisecond.
QDateTime eventsBoundAfter(double seconds)
{
    const double milliseconds = std::round((seconds + 0.001) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), QTimeZone::utc());
}

// Connection and date are taken by value, so the coroutine owns them across its waits.
foundation::Task<std::vector<ZVWEvent>> eventsFrom(WebConnection connection, QDateTime from)
{
    std::vector<ZVWEvent> events;
    std::int64_t offset = 0;
    // Negative means not known yet, which lets the loop ask for the first page.
    std::int64_t total = -1;
    while (total < 0 || offset < total) {
        WebService::ZVWEventsParameter parameter;
        parameter.from = from;
        parameter.offset = offset;
        auto call = connection.makeAPICall(parameter, std::nullopt, true);
        WebService::EventsPage page = co_await std::move(call);
        if (total < 0) {
            // Later pages may count more events; the first total bounds this read.
            total = page.totalCount;
        }
        // An empty page would leave the offset where it is and repeat the same request without
        // end, so it stops the read even if the total was not reached.
        if (page.entryCount <= 0 || page.totalCount < 0) {
            break;
        }
        // Skipped events count too. With a total of 250 and pages of 100 entries the offsets are
        // 0, 100 and 200; adding only the decoded events would fetch some entries twice.
        offset += page.entryCount;
        std::move(page.events.begin(), page.events.end(), std::back_inserter(events));
    }
    co_return events;
}

// Sends no start time and hence no order, so it relies on the service listing the newest event
// first. The result is empty when there is no event, and also when the one entry could not be
// decoded.
foundation::Task<std::optional<ZVWEvent>> latestEvent(WebConnection connection)
{
    WebService::ZVWEventsParameter parameter;
    parameter.limit = 1;
    auto call = connection.makeAPICall(parameter, std::nullopt, true);
    WebService::EventsPage page = co_await std::move(call);
    if (page.events.empty()) {
        co_return std::nullopt;
    }
    co_return page.events.front();
}

} // namespace tessra::common
