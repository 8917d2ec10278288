// The update wrapper's wait for the file-manager extension, and the banners.
#include <tessra/testing/BusDaemon.h>
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/ProcessUtility.h>
#include <tessra/classic_app/SoftwareUpdaterController.h>
#include <tessra/classic_app/UserNotificationSender.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace tessra;
using namespace tessra::classic_app;
using namespace std::chrono_literals;
using tessra::testing::LogCapture;
using logging::Level;

namespace {

// Runs the controller against a real process and a real session bus but a manual clock, so the
// pauses between process checks pass only when a test advances the clock. The counters and steps
// record in which order the announcement, the disabling and the relaunch happen.
class UpdaterWaitTest : public ::testing::Test {
protected:
    LogCapture log;
    foundation::ManualClock clock;
    ProcessUtility processes { clock };
    system::LoggingSoftwareUpdater updater { "https://updates.example/feed.xml" };
    ipc::DistributedNotificationCenter center;
    // The extension stand-in: a sleeper whose command line carries this run's marker.
    const QString marker = QStringLiteral("0.%1").arg(QRandomGenerator::global()->bounded(100000000, 999999999));
    QStringList steps;
    // Starts at -1 so that a disabling step that never ran can be told from one that ran before an
    // announcement was heard, which would store 0.
    int heardBeforeDisabling = -1;
    int announcements = 0;
    // A second, named connection gives the listener a bus identity of its own, so what it hears
    // has travelled over the bus from the default connection.
    QDBusConnection listenerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "update-listener");
    std::unique_ptr<ipc::DistributedNotificationCenter> listener;
    QObject context;
    std::unique_ptr<SoftwareUpdaterController> controller;

    void SetUp() override
    {
        listener = std::make_unique<ipc::DistributedNotificationCenter>(listenerBus);
        listener->addObserver(suite::DistributedName::classicWillUpdateSoftware, &context,
            [this](const ipc::DistributedNotification& notification) {
                // Other processes on the same session bus may post this name too; counting just
                // our own connection's unique name keeps them out of the total.
                if (notification.sender == QDBusConnection::sessionBus().baseService()) {
                    ++announcements;
                }
            });
        controller = std::make_unique<SoftwareUpdaterController>(updater,
            SoftwareUpdaterController::Dependencies { .distributedCenter = center,
                .disableFinderSync =
                    [this] {
                        // The announcement has left before the extension is switched off.
                        tessra::testing::processEventsUntil([&] { return announcements > 0; }, 5s);
                        heardBeforeDisabling = announcements;
                        steps << "disable";
                    },
                .processUtility = processes,
                .finderSyncProgram = "sleep 3600 " + marker });
    }

    void TearDown() override
    {
        // The controller goes first, while the updater, center and clock it refers to still exist.
        // The listener goes before its connection is closed.
        controller.reset();
        listener.reset();
        QDBusConnection::disconnectFromBus("update-listener");
    }

    std::optional<tessra::testing::BackgroundChild> startExtension()
    {
        auto child = tessra::testing::BackgroundChild::start("sleep", { "3600", marker });
        if (child) {
            // Waits until the lookup the controller relies on can see the child; a test that went
            // on sooner could take the path for an extension that is not running.
            tessra::testing::processEventsUntil([&] { return processes.findProcessID("sleep 3600 " + marker).has_value(); });
        }
        return child;
    }

    int relaunches = 0;
    std::function<void()> relaunch()
    {
        return [this] { ++relaunches; };
    }
};

TEST_F(UpdaterWaitTest, WithoutTheExtensionTheRelaunchRunsAtOnce)
{
    EXPECT_EQ(updater.delegate(), controller.get());
    // The answer is true even when nothing has to be waited for: the controller has taken over the
    // call of the block, and here it has already made it.
    EXPECT_TRUE(controller->shouldPostponeRelaunch(updater, relaunch()));
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(heardBeforeDisabling, 1);
    EXPECT_EQ(steps, QStringList { "disable" });
    EXPECT_EQ(log.count(Level::Info, "[SoftwareUpdaterController] TessraFinderSync is not running"), 1);
    EXPECT_EQ(log.count(Level::Info,
                  "[SoftwareUpdaterController] updater(_:shouldPostponeRelaunchForUpdate:untilInvokingBlock:)"),
        1);

    int installs = 0;
    // Installing on quit goes through the same wait, so steps grows from one entry to two.
    controller->willInstallUpdateOnQuit(updater, [&] { ++installs; });
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(steps.size(), 2) << "each wait announces and disables again";
    controller->didAbort(updater, foundation::Error::withDescription("update", 3, "signature mismatch"));
    EXPECT_EQ(log.count(Level::Info, "[SoftwareUpdaterController] error: signature mismatch"), 1);
    controller.reset();
    EXPECT_EQ(updater.delegate(), nullptr);
}

TEST_F(UpdaterWaitTest, TheRelaunchWaitsForTheExtensionToEnd)
{
    auto extension = startExtension();
    ASSERT_TRUE(extension) << "could not start the stand-in";
    controller->shouldPostponeRelaunch(updater, relaunch());
    EXPECT_TRUE(log.texts(Level::Info).contains("[SoftwareUpdaterController] Found pid: " + QString::number(extension->pid()) + "\n"));
    EXPECT_EQ(log.count(Level::Info, "[SoftwareUpdaterController] wait until exit..."), 1);
    // The next check must be on the clock before time moves; an advance made earlier would find
    // nothing due. The first check needs no advance, so this advance of 2 seconds triggers the
    // second.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return clock.scheduledCount() == 1; }));
    clock.advance(2s);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return clock.scheduledCount() == 1; }));
    EXPECT_EQ(relaunches, 0) << "still running after the second check";

    extension.reset(); // ends it
    clock.advance(2s);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return relaunches > 0; }));
    EXPECT_EQ(log.count(Level::Info, "[SoftwareUpdaterController] wait until exit... completed: 1"), 1);
    // Runs whatever is still queued, so that a surplus check or a second relaunch would show in
    // the two counts below.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(clock.scheduledCount(), 0u) << "no further check";
    EXPECT_EQ(relaunches, 1);
}

TEST_F(UpdaterWaitTest, AnExtensionThatNeverEndsStillLetsTheRelaunchGo)
{
    auto extension = startExtension();
    ASSERT_TRUE(extension) << "could not start the stand-in";
    controller->shouldPostponeRelaunch(updater, relaunch());
    // Starts at 1 because the first check happens without an advance: with a limit of 3, for
    // example, two advances would reach the last check. The extension is still alive then, so the
    // log ends with "completed: 0" and the relaunch runs all the same.
    for (int check = 1; check < ProcessUtility::maxChecks; ++check) {
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return clock.scheduledCount() == 1; })) << check;
        clock.advance(2s);
    }
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return relaunches > 0; }));
    EXPECT_EQ(log.count(Level::Info, "[SoftwareUpdaterController] wait until exit... completed: 0"), 1);
    EXPECT_EQ(relaunches, 1);
}

TEST(NotificationText, JoinsTheErrorAndTheNames)
{
    const foundation::Error error = foundation::Error::withDescription("mail", 1, "Network down");
    struct Case {
        QStringList names;
        std::optional<foundation::Error> error;
        QString text;
    };
    // Only the first name is shown and the rest are counted, so three names give "others 2" and
    // one name gives no count. An error adds its text and a separator in front, even with no name
    // to follow; the space before "File:" stays when there is no error.
    const std::vector<Case> cases {
        { { "a.pdf", "b.pdf", "c.pdf" }, std::nullopt, " File:a.pdf, others 2" },
        { { "a.pdf" }, error, QString::fromUtf8("Network down、 File:a.pdf") },
        { {}, error, QString::fromUtf8("Network down、") },
        { {}, std::nullopt, "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserNotificationSender::notificationText(c.names, c.error), c.text) << c.text.toStdString();
    }
}

// python3-dbusmock's notification server on a bus of its own, so that no
// other test's server can answer in its place.
class NotificationServerTest : public ::testing::Test {
protected:
    // Holds the bus socket. Members are destroyed in reverse order, so the folder outlives the
    // server and the daemon declared below it.
    QTemporaryDir scratch;
    QString address;
    std::optional<tessra::testing::BackgroundChild> daemon;
    std::optional<tessra::testing::BackgroundChild> server;
    std::optional<QDBusConnection> bus;
    LogCapture log;

    void startBus()
    {
        address = "unix:path=" + scratch.filePath("bus");
        QString error;
        daemon = tessra::testing::startBusDaemon(address, &error);
        ASSERT_TRUE(daemon) << error.toStdString();
        // Qt returns the existing connection when a name is already in use, so the fixture's
        // address is made part of the name.
        bus = QDBusConnection::connectToBus(address, "notifications-" + QString::number(reinterpret_cast<quintptr>(this)));
        ASSERT_TRUE(bus->isConnected()) << "dbus-daemon gave no bus";
    }

    void startServer(const QString& capabilities = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The mock connects to the session bus named in its environment; this points it at the
        // private daemon instead of the desktop's bus.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        QStringList arguments { "-m", "dbusmock", "--template", "notification_daemon" };
        // Without capabilities the template keeps its own defaults. With "body actions" the
        // parameter becomes {"capabilities": "body actions"}, a server that does not claim markup.
        if (!capabilities.isEmpty()) {
            arguments << "--parameters" << QString("{\"capabilities\": \"%1\"}").arg(capabilities);
        }
        QString error;
        server = tessra::testing::BackgroundChild::start("/usr/bin/python3", arguments, {}, environment, &error);
        ASSERT_TRUE(server) << error.toStdString();
        // A started process is not yet a server: calls can be answered only once the interpreter
        // has loaded and the service name is registered.
        ASSERT_TRUE(tessra::testing::processEventsUntil(
            [&] { return bus->interface()->isServiceRegistered(system::UserNotificationSender::serviceName); }, 20s))
            << "python3-dbusmock's notification_daemon did not start";
    }

    void TearDown() override
    {
        if (bus) {
            QDBusConnection::disconnectFromBus(bus->name());
        }
    }

    QDBusMessage mockCall(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(system::UserNotificationSender::serviceName,
            system::UserNotificationSender::objectPath, "org.freedesktop.DBus.Mock", method);
        call.setArguments(arguments);
        return bus->call(call);
    }

    // The arguments of every Notify call the server received.
    QList<QVariantList> notifyCalls()
    {
        const QDBusMessage reply = mockCall("GetMethodCalls", { QString("Notify") });
        QList<QVariantList> calls;
        // A failed call looks like an empty list, so waitForNotifications simply asks again.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return calls;
        }
        // The reply is an array of structures, each a time and an array of variants. Reading must
        // follow that layout, so the unused time is still extracted to reach the arguments. The
        // const object selects the reading overloads of beginArray and beginStructure.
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
            calls << arguments;
        }
        list.endArray();
        return calls;
    }

    QList<QVariantList> waitForNotifications(int count)
    {
        QList<QVariantList> calls;
        tessra::testing::processEventsUntil([&] {
            calls = notifyCalls();
            return calls.size() >= count;
        });
        // Returns what has arrived even when the wait runs out, so callers check the size before
        // they index.
        return calls;
    }
};

TEST_F(NotificationServerTest, PostedFromAnyThreadDeliveredEscapedAndClicksLogged)
{
    startBus();
    startServer();
    system::UserNotificationSender desktop("TessraOSX test", *bus);
    UserNotificationSender sender(desktop);

    std::thread background([&] { sender.postShareLinkURLCopiedNotification("<b>Q3 & Q4</b>"); });
    // Joining before the second post fixes the order that calls[0] and calls[1] rely on.
    background.join();
    classic_actions::QRVItemMail mail;
    sender.postItemMailNotification(mail, std::nullopt);
    const QList<QVariantList> calls = waitForNotifications(2);
    ASSERT_EQ(calls.size(), 2);
    // The positions are those of Notify's arguments: 0 is the application name, 3 the summary, 4
    // the body and 5 the actions as pairs of key and label.
    EXPECT_EQ(calls[0].value(0).toString(), "TessraOSX test");
    EXPECT_EQ(calls[0].value(3).toString(), "Sharable Link");
    EXPECT_EQ(calls[0].value(4).toString(),
        "A link to '&lt;b&gt;Q3 &amp; Q4&lt;/b&gt;' has been copied to your clipboard.")
        << "the server reads markup: the name shows as written";
    EXPECT_EQ(calls[0].value(5).toStringList(), (QStringList { "default", "" }));
    EXPECT_EQ(calls[1].value(3).toString(), "Start sending the File Delivery");

    // A click on a banner of another program, then one on ours: the signals
    // come in order, so once ours is handled the other one was too.
    const QDBusMessage emitted = mockCall("EmitSignal",
        { system::UserNotificationSender::serviceName, QString("ActionInvoked"), QString("us"),
            QVariantList { QVariant::fromValue(quint32(999)), QString("default") } });
    ASSERT_EQ(emitted.type(), QDBusMessage::ReplyMessage) << emitted.errorMessage().toStdString();
    mockCall("EmitSignal", { system::UserNotificationSender::serviceName, QString("ActionInvoked"), QString("us"),
                               QVariantList { QVariant::fromValue(quint32(1)), QString("default") } });
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] {
        return log.anyContains("userNotificationCenter(_:didActivate:) | notification: ");
    }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(log.texts(Level::Info).filter("userNotificationCenter(_:didActivate:) | notification: ").size(), 1);
}

TEST_F(NotificationServerTest, PlainTextServersGetTheTextAsItIsAndNoServerIsOneLine)
{
    startBus();
    system::UserNotificationSender desktop("TessraOSX test", *bus);
    UserNotificationSender sender(desktop);
    // The bus runs but nobody owns the notification service yet, so this post fails and must leave
    // exactly one error line.
    sender.postShareLinkURLFailedToCopyNotification("a&b.txt");
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] {
        return log.anyContains("[UserNotificationSender] the notification was not shown: ");
    }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(log.texts(Level::Error).size(), 1);

    startServer("body actions");
    // The same sender is used again, so the earlier failure must not stop later posts or settle
    // what the server can do. No markup is claimed, so "&" arrives unescaped, and the list holds
    // one call because the first post never reached a server.
    sender.postShareLinkURLFailedToCopyNotification("a&b.txt");
    const QList<QVariantList> calls = waitForNotifications(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].value(4).toString(), "A link to 'a&b.txt' has not been copied to your clipboard. Try again.");
}

} // namespace
