/*
 * Checks single-instance launching over the session bus and, separately, a crash reporter that
 * writes to the log. In the first test several bus connections within one process play the parts
 * of separate launches: one instance claims a name, a second fails to get it, and later requests
 * reach the first as signals. This thread's event loop serves those requests, so it has to keep
 * running while a caller waits. The second test reads the reporter's lines from a capture sink in
 * the shared log system.
 */
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/SingleInstance.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QUuid>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>

using namespace tessra;
using system::SingleInstance;

namespace {

// The Id128 form has 32 hex digits and no dashes, which D-Bus forbids in object paths, so the name
// can also be turned into a path. The digits follow "App" directly because an element of a bus
// name must not start with a digit.
QString uniqueName()
{
    return "com.harrowfield.tessra.test.App" + QUuid::createUuid().toString(QUuid::Id128);
}

// A bus connection of its own under a random name. QDBusConnection::sessionBus() would hand out
// the same shared connection each time, and D-Bus name ownership belongs to a connection.
class Connection {
public:
    Connection()
        : name_(QUuid::createUuid().toString())
        , connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
    }
    ~Connection()
    {
        // Qt closes a connection only when no QDBusConnection object refers to it any more, so the
        // member is pointed elsewhere before the disconnect.
        connection_ = QDBusConnection(QStringLiteral("closed"));
        QDBusConnection::disconnectFromBus(name_);
    }
    const QDBusConnection& get() const { return connection_; }

private:
    // Declared before connection_, whose initializer reads it.
    QString name_;
    QDBusConnection connection_;
};

} // namespace

TEST(SingleInstance, LaterLaunchesHandTheirRequestsToTheFirst)
{
    const QString name = uniqueName();
    Connection first;
    Connection second;
    ASSERT_TRUE(first.get().isConnected()) << "no session bus: run the test through scripts/with-test-session";
    EXPECT_EQ(SingleInstance::objectPath("com.harrowfield.TessraOSX"), QString("/com/harrowfield/TessraOSX"));

    SingleInstance instance(name, first.get());
    ASSERT_EQ(instance.claim().value(), true);
    SingleInstance later(name, second.get());
    // Losing the name is a successful claim with the value false, not an error.
    ASSERT_EQ(later.claim().value(), false) << "the name stays with the first";

    QSignalSpy opened(&instance, &SingleInstance::openRequested);
    QSignalSpy activated(&instance, &SingleInstance::activateRequested);
    QSignalSpy actions(&instance, &SingleInstance::actionRequested);
    ipc::IpcStatus forwarded = ipc::IpcDone {};
    // The later launch waits for the answer, which the first serves on this thread's loop.
    std::thread launch([&] {
        Connection third;
        forwarded = SingleInstance::forwardOpen(name, { "tessra://launched_by/launcher" }, third.get());
    });
    // The loop must run before join(): the launch thread waits for an answer that only this thread
    // can give. After join() its write to forwarded can be read without a lock.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return opened.count() == 1; }));
    launch.join();
    EXPECT_TRUE(forwarded.ok());
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList { "tessra://launched_by/launcher" });

    QDBusMessage action = QDBusMessage::createMethodCall(
        name, SingleInstance::objectPath(name), SingleInstance::applicationInterface, "ActivateAction");
    // The freedesktop Application interface takes the action name, a list of parameters and a map
    // of platform data, in this order; the empty ones must still be sent.
    action << QString("preferences") << QVariantList() << QVariantMap();
    // A blocking call would stop this thread from serving the request it waits for, so both calls
    // are sent asynchronously and the loop below handles them.
    second.get().asyncCall(action);
    QDBusMessage activate = QDBusMessage::createMethodCall(
        name, SingleInstance::objectPath(name), SingleInstance::applicationInterface, "Activate");
    activate << QVariantMap();
    second.get().asyncCall(activate);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return actions.count() == 1 && activated.count() == 1; }));
    EXPECT_EQ(actions.at(0).at(0).toString(), "preferences");

    EXPECT_FALSE(SingleInstance::forwardActivate(uniqueName(), second.get(), std::chrono::seconds(2)).ok())
        << "no instance runs under that name";
}

TEST(LoggingCrashReporter, LogsWhatPassesItsFilterOnceStarted)
{
    auto sink = std::make_shared<logging::CaptureSink>();
    logging::LogSystem::shared().reset();
    logging::LogSystem::shared().addSink(sink);
    system::LoggingCrashReporter reporter;
    reporter.capture({ .level = system::CrashLevel::Error, .message = "before start" });
    // beforeSend sees each event after the start: nullopt discards it, a returned event is logged.
    reporter.start({ .release = "app@1+2",
        .beforeSend = [](system::CrashEvent event) -> std::optional<system::CrashEvent> {
            if (event.message == "drop") {
                return std::nullopt;
            }
            return event;
        } });
    reporter.capture({ .level = system::CrashLevel::Info, .message = "drop" });
    reporter.capture({ .level = system::CrashLevel::Info, .message = "App Launched", .fingerprint = { "app_launch" } });
    // Records still on their way must reach the sink before its texts are compared.
    logging::LogSystem::shared().flush();
    EXPECT_EQ(sink->texts(logging::Level::Info),
        QStringList({ "[CrashReporter] started for app@1+2",
            "[CrashReporter] info event \"App Launched\" fingerprint [app_launch]" }));
    // The log system is shared by the whole process, so the sink is taken out again for the tests
    // that follow.
    logging::LogSystem::shared().reset();
}
