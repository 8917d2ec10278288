/*
 * Follows logind over the given bus and turns its D-Bus signals into Qt signals for sleep, wake,
 * power-off and loss of the active session. start() has to come first: it checks that logind
 * answers, subscribes, looks up the caller's session and takes a delay lock. That lock is a file
 * descriptor held between events. It is released once willSleep or willPowerOff has been emitted,
 * and taken again on wake or after a cancelled shutdown.
 */
#include "tessra/system/LoginSessionMonitor.h"

#include <tessra/logging/Logger.h>

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace tessra::system {
namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// In milliseconds. The calls block the calling thread, and start() can make four in a row, so it
// may take close to 20 seconds at worst.
constexpr int callTimeout = 5000;

logging::Logger monitorLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("LoginSessionMonitor"));
}

QDBusMessage managerCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(LoginSessionMonitor::service, managerPath, managerInterface, method);
    call.setArguments(arguments);
    return call;
}

} // namespace

LoginSessionMonitor::LoginSessionMonitor(QString who, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , who_(std::move(who))
    , bus_(std::move(bus))
{
}

bool LoginSessionMonitor::start()
{
    const QDBusMessage ping = bus_.call(
        QDBusMessage::createMethodCall(service, managerPath, QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping")),
        QDBus::Block, callTimeout);
    // On failure nothing has been subscribed yet, so a false result leaves the object idle.
    if (!bus_.isConnected() || ping.type() == QDBusMessage::ErrorMessage) {
        TESSRA_LOG_INFO(monitorLogger(), "start",
            QStringLiteral("No logind on the system bus (") + ping.errorMessage()
                + QStringLiteral("): sleep, power-off and session switches are not followed"));
        return false;
    }
    // Naming the service makes Qt deliver only what its owner sends.
    bus_.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
    bus_.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForShutdown"), this,
        SLOT(prepareForShutdown(bool)));
    findSession();
    takeInhibitor();
    return true;
}

void LoginSessionMonitor::findSession()
{
    // "auto" is the caller's own session.
    const QDBusReply<QDBusObjectPath> reply
        = bus_.call(managerCall(QStringLiteral("GetSession"), { QStringLiteral("auto") }), QDBus::Block, callTimeout);
    if (!reply.isValid()) {
        TESSRA_LOG_INFO(monitorLogger(), "findSession",
            QStringLiteral("No login session of ours: session switches are not followed (")
                + reply.error().message() + QLatin1Char(')'));
        return;
    }
    sessionPath_ = reply.value().path();
    const QDBusReply<QDBusVariant> active = bus_.call(
        [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                service, sessionPath_, propertiesInterface, QStringLiteral("Get"));
            get.setArguments({ sessionInterface, QStringLiteral("Active") });
            return get;
        }(),
        QDBus::Block, callTimeout);
    // A failed read counts as active. sessionPropertiesChanged() announces only the step from true
    // to false, so starting from false would swallow the first switch away.
    sessionActive_ = !active.isValid() || active.value().variant().toBool();
    bus_.connect(service, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LoginSessionMonitor::takeInhibitor()
{
    // A lock still held is kept, so repeated wake or cancel signals never stack a second one.
    if (inhibitor_) {
        return;
    }
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(
        managerCall(QStringLiteral("Inhibit"),
            { QStringLiteral("sleep:shutdown"), who_, QStringLiteral("Unmounting the service's volumes"),
                QStringLiteral("delay") }),
        QDBus::Block, callTimeout);
    if (!reply.isValid() || !reply.value().isValid()) {
        TESSRA_LOG_ERROR(monitorLogger(), "takeInhibitor",
            QStringLiteral("logind gave no delay lock: the volumes may still be mounted at sleep (")
                + reply.error().message() + QLatin1Char(')'));
        return;
    }
    // logind delays sleep and shutdown for as long as this descriptor stays open; storing it is
    // what holds the lock.
    inhibitor_ = reply.value();
}

void LoginSessionMonitor::prepareForSleep(bool start)
{
    if (start) {
        // Directly connected receivers have finished when the emit returns, and only then does the
        // reset close the descriptor and let logind go on. A queued receiver would run after the
        // release. logind also waits no longer than its own configured maximum.
        Q_EMIT willSleep();
        inhibitor_.reset();
    } else {
        // Locked before didWake goes out, so whatever the receivers mount again is already covered
        // for the next sleep.
        takeInhibitor();
        Q_EMIT didWake();
    }
}

void LoginSessionMonitor::prepareForShutdown(bool start)
{
    if (start) {
        Q_EMIT willPowerOff();
        inhibitor_.reset();
    } else {
        // A cancelled shutdown: keep the lock for the next one.
        takeInhibitor();
    }
}

void LoginSessionMonitor::sessionPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& /*invalidated*/)
{
    // The signal also carries other properties; without Active in the map the stored state stays
    // as it is.
    if (interface != sessionInterface || !changed.contains(QStringLiteral("Active"))) {
        return;
    }
    const bool active = changed.value(QStringLiteral("Active")).toBool();
    // Going active, inactive, inactive emits once. A return to active emits nothing but must be
    // stored, or the next switch away would go unnoticed.
    const bool wasActive = std::exchange(sessionActive_, active);
    if (wasActive && !active) {
        Q_EMIT sessionDidResignActive();
    }
}

} // namespace tessra::system
