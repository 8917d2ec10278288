#pragma once

#include "tessra/testing/EventLoop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariantList>

namespace tessra::testing {

// python3-dbusmock's notification server on the test session's bus, started
// for the fixture's lifetime. Tests that use it link Qt6::DBus.
class NotificationDaemon {
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    // `capabilities` (blank-separated) replaces the template's own, which
    // include "body-markup". Another session's bus: `bus`, and the
    // environment that names it.
    explicit NotificationDaemon(const QString& capabilities = {}, QDBusConnection bus = QDBusConnection::sessionBus(),
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
        : m_bus(std::move(bus))
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
            QStringLiteral("notification_daemon") };
        if (!capabilities.isEmpty()) {
            arguments << QStringLiteral("--parameters")
                      << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
        }
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    }
    ~NotificationDaemon()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    NotificationDaemon(const NotificationDaemon&) = delete;
    NotificationDaemon& operator=(const NotificationDaemon&) = delete;

    bool waitUntilServing()
    {
        return processEventsUntil([this] { return m_bus.interface()->isServiceRegistered(serviceName); });
    }

    // The arguments of every Notify call the server received from
    // `applicationName` (other tests on the bus may post too); none and
    // `error` set when it could not be asked.
    QList<QVariantList> notifyCalls(const QString& applicationName, QString* error = nullptr)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            serviceName, objectPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        call << QStringLiteral("Notify");
        const QDBusMessage reply = m_bus.call(call);
        QList<QVariantList> calls;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (error != nullptr) {
                *error = reply.errorMessage();
            }
            return calls;
        }
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant value;
                list >> value;
                arguments << value.variant();
            }
            list.endArray();
            list.endStructure();
            if (arguments.value(0).toString() == applicationName) {
                calls << arguments;
            }
        }
        list.endArray();
        return calls;
    }

private:
    QDBusConnection m_bus;
    QProcess m_process;
};

} // namespace tessra::testing
