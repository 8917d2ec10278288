#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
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
    // own for it; the server's default sound is asked for.
    void post(const QString& title, const QString& informativeText, const std::optional<QString>& subtitle = {});
    // The same, and `done` (on the main thread) gets the server's refusal,
    // none when it took the notification.
    using PostDone = std::function<void(std::optional<QString> error)>;
    void post(const QString& title, const QString& informativeText, PostDone done);

    // Notifications can be shown when a notification server answers on the
    // bus; `granted` comes back on the main thread.
    void requestAuthorization(std::function<void(bool granted)> granted);

private:
    QString applicationName_;
    QDBusConnection bus_;
};

} // namespace tessra::system
