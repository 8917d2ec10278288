#include <tessra/system/LoginSessionMonitor.h>
#include <tessra/testing/BusDaemon.h>
#include <tessra/testing/BackgroundChild.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

// A bus of our own standing for the system bus, with python3-dbusmock's
// logind on it.
class LogindPeer : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the folder with the socket goes last, after both
    // child processes.
    QTemporaryDir scratch;
    std::optional<testing::BackgroundChild> daemon;
    std::optional<testing::BackgroundChild> logind;
    QString address;
    std::optional<QDBusConnection> bus;

    void startBus()
    {
        address = QStringLiteral("unix:path=") + scratch.filePath("system_bus_socket");
        QString error;
        daemon = testing::startBusDaemon(address, &error);
        ASSERT_TRUE(daemon) << error.toStdString();
        bus = QDBusConnection::connectToBus(address, "logind-test-" + QString::number(reinterpret_cast<quintptr>(this)));
        ASSERT_TRUE(bus->isConnected()) << "dbus-daemon gave no bus";
    }

    void startLogind()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The mock is told to use the system bus; this variable makes that the private one and
        // leaves the machine's real bus alone.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        QString error;
        logind = testing::BackgroundChild::start(
            "/usr/bin/python3", { "-m", "dbusmock", "--system", "--template", "logind" }, {}, environment, &error);
        ASSERT_TRUE(logind) << error.toStdString();
        const QDeadlineTimer deadline(20000);
        while (!bus->interface()->isServiceRegistered(LoginSessionMonitor::service) && !deadline.hasExpired()) {
            // Stops at once when Python has exited, instead of waiting out the 20 seconds for a
            // name that cannot appear.
            ASSERT_TRUE(logind->isRunning()) << "python3-dbusmock's logind did not start";
            QThread::msleep(20);
        }
        ASSERT_TRUE(bus->interface()->isServiceRegistered(LoginSessionMonitor::service)) << "no logind mock";
    }

    void TearDown() override
    {
        // Empty when startBus() failed before connecting. Otherwise the connection has to leave
        // Qt's table, which would keep it open after the fixture is gone.
        if (bus) {
            QDBusConnection::disconnectFromBus(bus->name());
        }
    }

    // Sends a blocking call to the mock's control interface on the given object, which steers the
    // mock and is not part of logind.
    QDBusMessage mock(const QString& path, const QString& method, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            LoginSessionMonitor::service, path, "org.freedesktop.DBus.Mock", method);
        call.setArguments(arguments);
        return bus->call(call);
    }

    void emitManagerSignal(const QString& name, bool value)
    {
        // The mock takes the interface, the signal's name, its D-Bus signature and a list of
        // arguments: "b" stands for the one boolean. The list is wrapped so that it travels as a
        // single argument.
        const QDBusMessage reply = mock("/org/freedesktop/login1", "EmitSignal",
            { "org.freedesktop.login1.Manager", name, "b", QVariant::fromValue(QVariantList { value }) });
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // Who holds inhibitors now, by name.
    QStringList inhibitors()
    {
        const QDBusMessage reply = bus->call(QDBusMessage::createMethodCall(LoginSessionMonitor::service,
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors"));
        QStringList who;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, name, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The structure must be read completely and in this order, although the reason and the
            // two numbers are not used.
            list >> what >> name >> why >> mode >> uid >> pid;
            list.endStructure();
            // Built as name, purpose and mode, so one entry reads "TessraOSX sleep:shutdown
            // delay".
            who << name + " " + what + " " + mode;
        }
        list.endArray();
        return who;
    }

    // The mock drops a released lock on its own loop.
    bool waitForInhibitors(const QStringList& expected)
    {
        const QDeadlineTimer deadline(5000);
        // Asks again every 10 ms for up to 5 seconds. The lists must match in full, so a lock too
        // many keeps it waiting just as a missing one does.
        while (inhibitors() != expected) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }
};

TEST_F(LogindPeer, SleepWakeShutdownAndSessionSwitchWithADelayLock)
{
    startBus();
    startLogind();
    // The session has to exist before the monitor starts, because its path is expected right
    // afterwards. The user number is unsigned to match the D-Bus type.
    const QDBusMessage added = mock("/org/freedesktop/login1", "AddSession",
        { "auto", "seat0", QVariant::fromValue(1000u), "user", true });
    ASSERT_NE(added.type(), QDBusMessage::ErrorMessage) << added.errorMessage().toStdString();

    LoginSessionMonitor monitor("TessraOSX", *bus);
    QSignalSpy sleeping(&monitor, &LoginSessionMonitor::willSleep);
    QSignalSpy waking(&monitor, &LoginSessionMonitor::didWake);
    QSignalSpy poweringOff(&monitor, &LoginSessionMonitor::willPowerOff);
    QSignalSpy resigned(&monitor, &LoginSessionMonitor::sessionDidResignActive);
    ASSERT_TRUE(monitor.start());
    EXPECT_EQ(monitor.sessionPath(), "/org/freedesktop/login1/session/auto");
    EXPECT_TRUE(monitor.holdsInhibitor());
    EXPECT_EQ(inhibitors(), QStringList { "TessraOSX sleep:shutdown delay" });

    // The lock is still held while the handler runs, and given back after it.
    bool heldDuringHandler = false;
    // Asks the monitor from inside the signal, the moment at which work before sleep would be done
    // and the lock is still needed.
    QObject::connect(&monitor, &LoginSessionMonitor::willSleep, [&] { heldDuringHandler = monitor.holdsInhibitor(); });
    emitManagerSignal("PrepareForSleep", true);
    ASSERT_TRUE(sleeping.wait(5000));
    EXPECT_TRUE(heldDuringHandler);
    EXPECT_FALSE(monitor.holdsInhibitor());
    EXPECT_TRUE(waitForInhibitors({}));

    // The same signal with false announces waking. A released lock cannot be reused, so a new one
    // must be taken for the next sleep.
    emitManagerSignal("PrepareForSleep", false);
    ASSERT_TRUE(waking.wait(5000));
    EXPECT_TRUE(monitor.holdsInhibitor()) << "retaken on wake";
    EXPECT_TRUE(waitForInhibitors({ "TessraOSX sleep:shutdown delay" }));

    emitManagerSignal("PrepareForShutdown", true);
    ASSERT_TRUE(poweringOff.wait(5000));
    EXPECT_TRUE(waitForInhibitors({}));

    // Only the step from active to inactive counts; coming back does nothing.
    const QString session = "/org/freedesktop/login1/session/auto";
    // The session starts out active, so the first false is the one step that counts. The second
    // false changes nothing, and true leads back to active, which leaves resigned at 1.
    for (const bool active : { false, false, true }) {
        // Imitates the standard property notice: the interface's name, a map of changed values and
        // an empty list of invalidated ones, matching the signature sa{sv}as.
        const QDBusMessage changed = mock(session, "EmitSignal",
            { "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                QVariant::fromValue(QVariantList { "org.freedesktop.login1.Session",
                    QVariant::fromValue(QVariantMap { { "Active", active } }), QStringList {} }) });
        ASSERT_NE(changed.type(), QDBusMessage::ErrorMessage) << changed.errorMessage().toStdString();
    }
    // The signals arrive in order; one more manager signal marks the end of them.
    emitManagerSignal("PrepareForSleep", false);
    // This wake signal was sent after the three changes, so once it arrives they have been
    // delivered too and the counts below are final.
    ASSERT_TRUE(waking.wait(5000));
    EXPECT_EQ(resigned.count(), 1);
    EXPECT_EQ(sleeping.count(), 1);
    EXPECT_EQ(poweringOff.count(), 1);
}

// The bus works but nobody owns logind's name, so start() has to return false and no lock may be
// reported.
TEST_F(LogindPeer, WithoutLogindNothingIsFollowed)
{
    startBus();
    LoginSessionMonitor monitor("TessraOSX", *bus);
    EXPECT_FALSE(monitor.start());
    EXPECT_FALSE(monitor.holdsInhibitor());
}

} // namespace
} // namespace tessra::system
