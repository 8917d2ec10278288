#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace tessra::system {

// Posts desktop notifications through org.freedesktop.Notifications on the
// session bus. Delivery is asynchronous; a missing notification server is
// logged, never waited for. Main thread only.
class UserNotificationSender {
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    // `applicationName` is the sender's name shown by the server.
    explicit UserNotificationSender(QString applicationName, QDBusConnection bus = QDBusConnection::sessionBus());
    // The program's sender, named after the bundle's name; created on first use.
    static UserNotificationSender& shared();

    // A subtitle goes in front of the text, as the server has no field of its
    // own for it; the server's default sound is asked for. Title and text are
    // plain text: for a server that reads markup in the body it is escaped.
    void post(const QString& title, const QString& informativeText, const std::optional<QString>& subtitle = {});

private:
    static void notify(QDBusConnection bus, const QString& applicationName, const QString& title, const QString& body);

    QString applicationName_;
    QDBusConnection bus_;
};

} // namespace tessra::system
