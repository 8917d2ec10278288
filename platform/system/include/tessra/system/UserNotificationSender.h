#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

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
    // The same without subtitle or actions; `done` (main thread) gets the
    // reason it was not shown, none when the server took it.
    using PostDone = std::function<void(std::optional<QString> error)>;
    void postReporting(const QString& title, const QString& informativeText, PostDone done);

    // Notifications can be shown when a notification server answers on the
    // bus; `granted` comes back on the main thread.
    void requestAuthorization(std::function<void(bool granted)> granted);

Q_SIGNALS:
    // The user chose `actionKey` on a notification this sender posted.
    void actionInvoked(quint32 notificationId, const QString& actionKey);

private Q_SLOTS:
    void onActionInvoked(quint32 notificationId, const QString& actionKey);

private:
    void send(const QString& title, const QString& body, const QStringList& actions, PostDone done);
    void notify(const QString& title, const QString& body, const QStringList& actions, bool markup, PostDone done);

    QString applicationName_;
    QDBusConnection bus_;
    std::optional<bool> bodyMarkup_;
    // Posted while the server's capabilities are asked for: sent in the
    // order posted once they are known.
    struct Waiting {
        QString title;
        QString body;
        QStringList actions;
        PostDone done;
    };
    std::vector<Waiting> waitingForCapabilities_;
    QList<quint32> posted_;
};

} // namespace tessra::system
