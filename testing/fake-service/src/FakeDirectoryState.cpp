// The directory's records that change while the service runs, as JSON for a
// data folder.
#include "tessra/testing/FakeDirectory.h"

namespace tessra::testing {
namespace {

// An invalid date becomes an empty string, which dateFrom reads back as an invalid date. A valid
// one is converted to UTC and keeps its milliseconds, so 10:00:00.250 at UTC+2 is saved as
// 08:00:00.250 with a trailing Z. The instant survives the round trip, but the original time zone
// does not.
QString dateText(const QDateTime& date)
{
    return date.isValid() ? date.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// A missing key reads as an empty string here, so it gives an invalid date just as a saved empty
// one does. Text that isn't an ISO date also ends up as an invalid date, without an error.
QDateTime dateFrom(const QJsonValue& value)
{
    return value.toString().isEmpty() ? QDateTime() : QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

QJsonArray numbers(const QList<qint64>& values)
{
    QJsonArray array;
    for (const qint64 value : values) {
        array.append(value);
    }
    return array;
}

QJsonObject propertyValueState(const FakePropertyValue& value)
{
    return { { QStringLiteral("id"), value.id }, { QStringLiteral("propertyId"), value.propertyId },
        { QStringLiteral("fid"), value.fid }, { QStringLiteral("kind"), value.kind },
        { QStringLiteral("value"), value.value }, { QStringLiteral("createdAt"), dateText(value.createdAt) },
        { QStringLiteral("updatedAt"), dateText(value.updatedAt) } };
}

// Reads the keys written by propertyValueState, so the two must change together. A missing number
// becomes 0 and missing text becomes empty; nothing is reported.
FakePropertyValue propertyValueFrom(const QJsonObject& object)
{
    return { .id = object.value(QStringLiteral("id")).toInteger(),
        .propertyId = object.value(QStringLiteral("propertyId")).toInteger(),
        .fid = object.value(QStringLiteral("fid")).toString(),
        .kind = object.value(QStringLiteral("kind")).toString(),
        .value = object.value(QStringLiteral("value")),
        .createdAt = dateFrom(object.value(QStringLiteral("createdAt"))),
        .updatedAt = dateFrom(object.value(QStringLiteral("updatedAt"))) };
}

} // namespace

// The pointers lead into m_items and own nothing. restoreChangingState clears m_items, so pointers
// obtained before it must not be used afterwards.
QList<const FakeItem*> FakeDirectory::allItems() const
{
    QList<const FakeItem*> all;
    all.reserve(static_cast<qsizetype>(m_items.size()));
    for (const FakeItem& item : m_items) {
        all.append(&item);
    }
    return all;
}

// Contents don't go into the JSON: keep is handed the bytes, stores them and returns the name to
// save in their place. When keep returns nothing, the whole result is an empty object. A
// successful state has its four keys even for an empty directory, so callers can tell the two
// apart.
QJsonObject FakeDirectory::changingState(const std::function<std::optional<QString>(const QByteArray&)>& keep) const
{
    QJsonArray items;
    for (const FakeItem& item : m_items) {
        QJsonObject object { { QStringLiteral("id"), item.id }, { QStringLiteral("enterpriseId"), item.enterpriseId },
            { QStringLiteral("path"), item.path }, { QStringLiteral("folder"), item.folder },
            { QStringLiteral("parentId"), item.parentId }, { QStringLiteral("volumeId"), item.volumeId },
            { QStringLiteral("updatedAt"), dateText(item.updatedAt) }, { QStringLiteral("trashed"), item.trashed },
            { QStringLiteral("tags"), QJsonArray::fromStringList(item.tags) } };
        // A contentSize of 0 or more takes precedence, and keep is then not called for the item. A
        // negative size means none was set; such an item is saved with a contents name, or with
        // neither key if it has no bytes.
        if (item.contentSize >= 0) {
            object.insert(QStringLiteral("contentSize"), item.contentSize);
        } else if (!item.contents.isEmpty()) {
            const std::optional<QString> name = keep(item.contents);
            if (!name) {
                return {}; // a state without the bytes would lose them
            }
            object.insert(QStringLiteral("contents"), *name);
        }
        QJsonArray values;
        for (const FakePropertyValue& value : item.propertyValues) {
            values.append(propertyValueState(value));
        }
        object.insert(QStringLiteral("propertyValues"), values);
        items.append(object);
    }
    QJsonArray comments;
    for (const FakeComment& comment : m_comments) {
        comments.append(QJsonObject { { QStringLiteral("id"), comment.id }, { QStringLiteral("itemId"), comment.itemId },
            { QStringLiteral("userId"), comment.userId }, { QStringLiteral("message"), comment.message },
            { QStringLiteral("createdAt"), dateText(comment.createdAt) }, { QStringLiteral("parentId"), comment.parentId },
            { QStringLiteral("readBy"), numbers(comment.readBy) } });
    }
    QJsonObject events;
    // JSON object keys are text, so the number 42 is saved as "42" and turned back into a number
    // on restore.
    for (auto each = m_events.constBegin(); each != m_events.constEnd(); ++each) {
        QJsonArray list;
        for (const QJsonObject& event : each.value()) {
            list.append(event);
        }
        events.insert(QString::number(each.key()), list);
    }
    return { { QStringLiteral("lastId"), m_lastId }, { QStringLiteral("items"), items },
        { QStringLiteral("comments"), comments }, { QStringLiteral("events"), events } };
}

// Everything is first read into local containers and swapped in at the end, so a false return
// leaves the directory as it was. fetch is the counterpart of keep in changingState: it turns a
// saved name back into bytes. error is written without a null check, so callers must pass a valid
// pointer.
bool FakeDirectory::restoreChangingState(const QJsonObject& state,
    const std::function<std::optional<QByteArray>(const QString&)>& fetch, QString* error)
{
    // isDouble is true for any JSON number, whole ones included. Only these two keys are required;
    // missing comments or events are read as empty and replace the current ones.
    if (!state.value(QStringLiteral("items")).isArray() || !state.value(QStringLiteral("lastId")).isDouble()) {
        *error = QStringLiteral("the state has no items");
        return false;
    }
    std::deque<FakeItem> items;
    for (const QJsonValue& value : state.value(QStringLiteral("items")).toArray()) {
        const QJsonObject object = value.toObject();
        FakeItem item;
        item.id = object.value(QStringLiteral("id")).toString();
        // The identifier is the one item field that must be present. The others fall back to
        // empty, 0, false or an invalid date.
        if (item.id.isEmpty()) {
            *error = QStringLiteral("an item of the state has no identifier");
            return false;
        }
        item.enterpriseId = object.value(QStringLiteral("enterpriseId")).toInteger();
        item.path = object.value(QStringLiteral("path")).toString();
        item.folder = object.value(QStringLiteral("folder")).toBool();
        item.parentId = object.value(QStringLiteral("parentId")).toString();
        item.volumeId = object.value(QStringLiteral("volumeId")).toInteger();
        item.updatedAt = dateFrom(object.value(QStringLiteral("updatedAt")));
        item.trashed = object.value(QStringLiteral("trashed")).toBool();
        for (const QJsonValue& tag : object.value(QStringLiteral("tags")).toArray()) {
            item.tags.append(tag.toString());
        }
        // Without the key the size becomes -1, which changingState treats as not set. A saved 0
        // stays 0 and so remains a set size.
        item.contentSize = object.value(QStringLiteral("contentSize")).toInteger(-1);
        // No name means the item was saved without bytes, so fetch is not called. A name that
        // fetch can't resolve fails the whole restore.
        if (const QString name = object.value(QStringLiteral("contents")).toString(); !name.isEmpty()) {
            std::optional<QByteArray> bytes = fetch(name);
            if (!bytes) {
                *error = QStringLiteral("the contents of item %1 are missing").arg(item.id);
                return false;
            }
            item.contents = std::move(*bytes);
        }
        for (const QJsonValue& propertyValue : object.value(QStringLiteral("propertyValues")).toArray()) {
            item.propertyValues.append(propertyValueFrom(propertyValue.toObject()));
        }
        items.push_back(std::move(item));
    }
    std::deque<FakeComment> comments;
    for (const QJsonValue& value : state.value(QStringLiteral("comments")).toArray()) {
        const QJsonObject object = value.toObject();
        FakeComment comment { .id = object.value(QStringLiteral("id")).toInteger(),
            .itemId = object.value(QStringLiteral("itemId")).toString(),
            .userId = object.value(QStringLiteral("userId")).toInteger(),
            .message = object.value(QStringLiteral("message")).toString(),
            .createdAt = dateFrom(object.value(QStringLiteral("createdAt"))),
            .parentId = object.value(QStringLiteral("parentId")).toInteger() };
        for (const QJsonValue& reader : object.value(QStringLiteral("readBy")).toArray()) {
            comment.readBy.append(reader.toInteger());
        }
        comments.push_back(std::move(comment));
    }
    QHash<qint64, QList<QJsonObject>> events;
    const QJsonObject savedEvents = state.value(QStringLiteral("events")).toObject();
    for (auto each = savedEvents.constBegin(); each != savedEvents.constEnd(); ++each) {
        // The lookup creates the entry, so a key saved with an empty list is still present after
        // the restore.
        QList<QJsonObject>& list = events[each.key().toLongLong()];
        for (const QJsonValue& event : each.value().toArray()) {
            list.append(event.toObject());
        }
    }

    // Nothing below reports failure. The position tables and listings are emptied together with
    // the items, before appendItem adds the new ones, so that no entry for an old item remains.
    m_items.clear();
    m_itemPositions.clear();
    m_childPositions.clear();
    m_listings.clear();
    for (FakeItem& item : items) {
        appendItem(std::move(item));
    }
    m_comments = std::move(comments);
    m_events = std::move(events);
    // The counter never goes down here: with 120 in memory, a saved 100 leaves it at 120, while a
    // saved 150 raises it to 150.
    m_lastId = std::max(m_lastId, state.value(QStringLiteral("lastId")).toInteger());
    return true;
}

} // namespace tessra::testing
