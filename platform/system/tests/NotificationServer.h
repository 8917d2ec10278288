/*
 * Runs a mock notification server as a child process so that tests can send real D-Bus calls and
 * inspect them. The constructor only launches it; waitUntilServing() must succeed before anything
 * is sent, and notifyCalls() then reads back what arrived.
 */
#pragma once

#include <tessra/system/UserNotificationSender.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

namespace tessra::system::testing {

// python3-dbusmock's notification server on the test session's bus.
class NotificationServer {
public:
    NotificationServer()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", { "-m", "dbusmock", "--template", "notification_daemon" });
    }
    ~NotificationServer()
    {
        // Asks the server to end and gives it up to five seconds.
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool waitUntilServing()
    {
        // A started process does not yet own its bus name, so events are processed until the name
        // is registered.
        return tessra::testing::processEventsUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(UserNotificationSender::serviceName);
        });
    }
    // The arguments of every Notify call the server received.
    QList<QVariantList> notifyCalls()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(UserNotificationSender::serviceName,
            UserNotificationSender::objectPath, "org.freedesktop.DBus.Mock", "GetMethodCalls");
        call << QString("Notify");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        QList<QVariantList> calls;
        // A failed call is recorded as a test failure and gives an empty list, so the calling test
        // carries on.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << reply.errorMessage().toStdString();
            return calls;
        }
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            // Each entry is a timestamp followed by an array of variants. The timestamp has to be
            // read to reach the arguments, though it is then dropped.
            list >> time;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant value;
                list >> value;
                arguments << value.variant();
            }
            list.endArray();
            list.endStructure();
            calls << arguments;
        }
        list.endArray();
        return calls;
    }

private:
    QProcess process_;
};

} // namespace tessra::system::testing
