#pragma once

#include "tessra/ipc/IpcError.h"
#include "tessra/ipc/TrustedPrograms.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QDBusMessage;

namespace tessra::ipc {

// The one signal every program of the suite posts and observes. A
// notification is the signal "Notification" of this interface, sent from
// this object path, with the arguments (s name, a{sv} userInfo). A signal
// with the name alone (signature "s") is taken as a notification without
// user info.
inline constexpr char kDistributedNotificationInterface[] = "com.harrowfield.tessra.DistributedNotifications";
inline constexpr char kDistributedNotificationSignal[] = "Notification";
inline constexpr char kDistributedNotificationPath[] = "/com/harrowfield/tessra/DistributedNotifications";

struct DistributedNotification {
    QString name;
    QVariantMap userInfo;
    QString sender; // the unique bus name (":1.42") of the connection that posted it
};

// Posts and observes distributed notifications on one bus connection
// (normally the session bus). Create it on the main thread: handlers run there.
class DistributedNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const DistributedNotification&)>;
    using ObserverId = quint64;

    explicit DistributedNotificationCenter(
        QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DistributedNotificationCenter() override;

    // Whether the center receives notifications (the bus connection works).
    bool isListening() const { return listening_; }
    const QDBusConnection& connection() const { return connection_; }

    // Sends the notification to every observer on the bus, this process's included.
    // Safe from any thread (it only sends on the connection).
    // The user info may hold strings, numbers, booleans, bytes, and lists and
    // string-keyed maps of these.
    IpcStatus post(const QString& name, const QVariantMap& userInfo = {});

    // Waits until what was posted before has left for the bus daemon (a
    // round trip to it), as a program about to exit must.
    void flush();

    // Calls `handler` for every notification of `name` while `context` lives.
    ObserverId addObserver(const QString& name, QObject* context, Handler handler);
    // Likewise, but only for notifications whose sender owned `senderName`
    // (a well-known name of the suite) when it posted them. The owner is
    // tracked from the bus daemon's NameOwnerChanged signals, which arrive in
    // bus order with the notifications, so a poster that exits right after
    // posting still counts.
    ObserverId addObserver(const QString& name, const QString& senderName, QObject* context, Handler handler);
    void removeObserver(ObserverId id);

    // From now on the observers that name a sender also need the poster to
    // run one of `programs` (told by its executable): while a program is not
    // running any process of the user may take its bus name. The executable
    // is read when the bus says who owns the name, so a poster that leaves
    // right after posting still counts.
    void trustOnlyPrograms(TrustedPrograms programs);

Q_SIGNALS:
    // A message on the notification signal that is not a notification
    // (wrong signature, empty name); it reaches no observer.
    void rejected(const tessra::ipc::IpcError& error);

private Q_SLOTS:
    void receive(const QDBusMessage& message);
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    struct Observer {
        QString name;
        QString senderName;
        QPointer<QObject> context;
        Handler handler;
    };

    // What is known of one well-known name's owner, in the order the bus told it.
    struct OwnerTracker {
        bool known = false;
        QString owner; // empty: none
        // Notifications that came before the first answer: (observer, notification).
        std::vector<std::pair<ObserverId, DistributedNotification>> pending;
    };

    // The executable behind one unique name, read once.
    struct PosterProgram {
        bool known = false;
        QString executable; // empty: unreadable, see `failure`
        QString failure;
        std::vector<std::pair<ObserverId, DistributedNotification>> pending;
    };

    void deliverChecked(const Observer& observer, const DistributedNotification& notification);
    void learnProgram(const QString& uniqueName);
    void ownerChanged(const QString& oldOwner, const QString& newOwner);
    void judgeProgram(ObserverId id, const DistributedNotification& notification, const PosterProgram& program);
    void track(const QString& senderName);
    void judge(ObserverId id, const DistributedNotification& notification, const QString& owner);
    void resolvePending(OwnerTracker& tracker, const QString& owner);

    QDBusConnection connection_;
    bool listening_ = false;
    ObserverId nextId_ = 1;
    std::map<ObserverId, Observer> observers_;
    std::map<QString, OwnerTracker> owners_;
    std::optional<TrustedPrograms> programs_;
    std::map<QString, PosterProgram> posterPrograms_; // by unique name
};

} // namespace tessra::ipc
