/*
 * Builds the events and items that the tests of this module feed to the code, and lets GoogleTest
 * print a QString readably. Optional parts are left out by passing nullopt, so each test states
 * just the gap it is about.
 */
#pragma once

#include <tessra/classic_records/QRVEvent.h>
#include <tessra/testing/LogCapture.h>

#include <QString>

#include <memory>
#include <optional>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in QString's own
// namespace, the global one.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessra::classic_event_texts::testing {

using classic_records::QRVEvent;
using classic_records::QRVEventItem;

inline std::optional<QRVEventItem> eventItem(
    std::optional<QString> path, std::optional<QString> identifier = std::nullopt, QString type = QStringLiteral("file"))
{
    QRVEventItem item;
    item.path = std::move(path);
    item.identifier = std::move(identifier);
    item.type = std::move(type);
    return item;
}

// An event of `action` by `user` on `item`, moved or copied to `toItem`.
inline QRVEvent makeEvent(unsigned action, std::optional<QRVEventItem> item,
    std::optional<QRVEventItem> toItem = std::nullopt, std::optional<QString> user = QStringLiteral("Ann"))
{
    QRVEvent event;
    event.action = action;
    event.actionID = QStringLiteral("a-1");
    // Account and user are always set; a nullopt `user` removes just the name.
    event.account = classic_records::QRVEventAccount {};
    event.account->user = classic_records::QRVEventUser {};
    event.account->user->name = std::move(user);
    event.target = classic_records::QRVEventTarget { std::move(item), std::move(toItem) };
    return event;
}

using tessra::testing::LogCapture;

} // namespace tessra::classic_event_texts::testing
