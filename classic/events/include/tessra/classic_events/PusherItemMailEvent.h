#pragma once

#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessra::classic_events {

// What the desktop is asked to show, as plain text (the sender escapes it
// for a notification server that reads markup).
struct UserNotification {
    QString title;
    QString informativeText;
};

// The data of an "item_mail" event: an item mail the service finished after
// its request returned (a file delivery, or share links being prepared).
class PusherItemMailEvent {
public:
    // Throws classic_records::JSONDecodeError: invalidFormat for data that is
    // no object or a "sent_at" that does not parse, missingValue for a
    // required key that is absent or mistyped.
    explicit PusherItemMailEvent(const foundation::Value& json);

    qint64 identifier() const { return m_identifier; }
    qint64 destinationsCount() const { return m_destinationsCount; }
    const QDateTime& sentAt() const { return m_sentAt; }
    bool shareLink() const { return m_shareLink; }
    const std::optional<QString>& errorCode() const { return m_errorCode; }
    const std::optional<QString>& firstLinkName() const { return m_firstLinkName; }
    const std::optional<QString>& title() const { return m_title; }

    // The title and text for the user, plain.
    UserNotification userNotification() const;
    QString description() const;

private:
    qint64 m_identifier = 0;
    qint64 m_destinationsCount = 0;
    QDateTime m_sentAt;
    bool m_shareLink = false;
    std::optional<QString> m_errorCode;
    std::optional<QString> m_firstLinkName;
    std::optional<QString> m_title;
};

} // namespace tessra::classic_events
