#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::system {

// Posts desktop notifications through org.freedesktop.Notifications on the
// session bus. Delivery is asynchronous; a missing notification server is
// logged, never waited for. Where the server reads markup in the text, the
// text is escaped so that it shows as written. Main thread only.
class UserNotificationSender : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    // `applicationName` is the sender's name shown by the server.
    explicit UserNotificationSender(QString applicationName, QDBusConnection bus = QDBusConnection::sessionBus());
    // The program's sender, named after the bundle's name; created on first use.
    static UserNotificationSender& shared();

    // A subtitle goes in front of the text, as the server has no field of its
    // own for it; the server's default sound is asked for. `actions` are the
    // server's pairs of key and label ("default" is a click on the banner).
    void post(const QString& title, const QString& informativeText, const std::optional<QString>& subtitle = {},
        const QStringList& actions = {});

Q_SIGNALS:
    // The user chose `actionKey` on a notification this sender posted.
    void actionInvoked(quint32 notificationId, const QString& actionKey);

private Q_SLOTS:
    void onActionInvoked(quint32 notificationId, const QString& actionKey);

private:
    void notify(const QString& title, const QString& body, const QStringList& actions, bool markup);

    QString applicationName_;
    QDBusConnection bus_;
    std::optional<bool> bodyMarkup_;
    QList<quint32> posted_;
};

} // namespace tessra::system
