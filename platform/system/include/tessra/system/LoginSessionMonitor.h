#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessra::system {

// The machine going to sleep, waking and powering off, and this login
// session being switched away from, as logind tells them on the system bus.
// While started it holds a "sleep:shutdown" delay inhibitor, so the handlers
// of willSleep and willPowerOff run to their end before the machine goes; the
// lock is given back right after them and taken again on wake. logind waits
// at most its InhibitDelayMaxSec (5 s unless configured) for that. Main thread.
class LoginSessionMonitor : public QObject {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.login1");

    // `who` names the program in logind's list of inhibitors.
    explicit LoginSessionMonitor(
        QString who, QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // False (logged once) when logind cannot be reached.
    bool start();
    bool holdsInhibitor() const { return inhibitor_.has_value(); }
    // Our session's object, once found.
    const QString& sessionPath() const { return sessionPath_; }

Q_SIGNALS:
    void willSleep();
    void didWake();
    void willPowerOff();
    void sessionDidResignActive();

private Q_SLOTS:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void takeInhibitor();
    void findSession();

    QString who_;
    QDBusConnection bus_;
    std::optional<QDBusUnixFileDescriptor> inhibitor_;
    QString sessionPath_;
    bool sessionActive_ = true;
};

} // namespace tessra::system
