// The global hot key through the desktop portal's GlobalShortcuts interface,
// against a python3-dbusmock portal on the test bus (Qt offscreen, so no X
// grab to fall back to).
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/system/GlobalHotKey.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace tessra;
using system::GlobalHotKey;

namespace {

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Asks the bus who owns the name instead of calling the portal, so the question itself cannot
// start one.
bool portalServing()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(portalName);
}

// The fields stand in the order in which bound() reads them from the mock's reply.
struct Binding {
    QString session;
    QString identifier;
    QString description;
    QString trigger;
};

// The mock portal for one test; its name is gone again when the object is.
class MockPortal {
public:
    // Only launches the child; a failure is kept in problem_ until waitUntilServing() reports it.
    // The parameters are JSON text for the mock's template, by which a test changes how the portal
    // answers.
    explicit MockPortal(const QString& parameters = QStringLiteral("{}"))
    {
        QString error;
        child_ = tessra::testing::BackgroundChild::start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                QStringLiteral(TESSRA_PORTAL_TEMPLATE), QStringLiteral("--parameters"), parameters },
            {}, QProcessEnvironment::systemEnvironment(), &error);
        problem_ = error;
    }
    // The child is ended first, then the bus is watched until the name is gone. Without that wait
    // the next test's SetUp could still see this portal and fail.
    ~MockPortal()
    {
        child_.reset();
        tessra::testing::processEventsUntil([] { return !portalServing(); });
    }
    MockPortal(const MockPortal&) = delete;
    MockPortal& operator=(const MockPortal&) = delete;

    // Empty once serving, else why not.
    QString waitUntilServing()
    {
        if (!child_) {
            return QStringLiteral("python3-dbusmock cannot start: ") + problem_;
        }
        // python3 starting dbusmock takes seconds on a loaded machine.
        if (!tessra::testing::processEventsUntil(
                [&] { return portalServing() || !child_->isRunning(); }, std::chrono::seconds(90))
            || !portalServing()) {
            // The wait also ends when the child dies, so a broken Python setup is reported at once
            // and not after 90 seconds. That is why the name is looked up a second time before
            // this is called a failure.
            return QStringLiteral("the dbusmock portal did not come up: ") + QString::fromLocal8Bit(child_->output());
        }
        return {};
    }

    // Asks the mock what has been bound, with a blocking call. The first value of the reply is an
    // array of structures of four strings, which has to be entered and left in step with the
    // reading.
    std::vector<Binding> bound()
    {
        std::vector<Binding> bindings;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(mockCall(QStringLiteral("GetBound")));
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Binding binding;
            list.beginStructure();
            list >> binding.session >> binding.identifier >> binding.description >> binding.trigger;
            list.endStructure();
            bindings.push_back(binding);
        }
        list.endArray();
        return bindings;
    }
    // Once this returns, everything the portal sent before has been handled:
    // the bus keeps one sender's messages in order.
    void roundTrip()
    {
        // The list is thrown away; only the arrival of the reply matters. Signals received before
        // it may still be queued in this process, so the queue is run as well.
        bound();
        tessra::testing::processQueuedCalls();
    }
    QStringList closedSessions()
    {
        const QDBusReply<QStringList> reply
            = QDBusConnection::sessionBus().call(mockCall(QStringLiteral("GetClosedSessions")));
        return reply.value();
    }
    void activate(const QString& session, const QString& identifier)
    {
        QDBusMessage call = mockCall(QStringLiteral("Activate"));
        // The session goes out as a D-Bus object path, which is a different wire type from a
        // string; the identifier stays a string.
        call << QVariant::fromValue(QDBusObjectPath(session)) << identifier;
        QDBusConnection::sessionBus().call(call);
    }

private:
    static QDBusMessage mockCall(const QString& method)
    {
        return QDBusMessage::createMethodCall(
            portalName, portalPath, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    }

    // Empty when the start failed, which waitUntilServing() tests before it asks whether the child
    // is running.
    std::optional<tessra::testing::BackgroundChild> child_;
    QString problem_;
};

// The modifiers are not part of this value: Ctrl and Alt are added by GlobalHotKey, as the
// expected trigger CTRL+ALT+j shows.
const system::HotKeyCombination search {
    .identifier = QStringLiteral("search"), .description = QStringLiteral("Search in Tessra"), .key = 'j'
};

// Gives each test a log sink of its own and insists on a bus without a portal, so that a test
// decides for itself whether one is there by creating a MockPortal.
class PortalHotKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside scripts/with-test-session";
        ASSERT_FALSE(portalServing()) << "a portal already runs on the test bus";
        // The log system is shared by the whole process, so sinks left from elsewhere are dropped
        // before this test's sink is added.
        logging::LogSystem::shared().reset();
        logging::LogSystem::shared().addSink(sink);
    }
    void TearDown() override { logging::LogSystem::shared().reset(); }

    // True means that registration has come to some decision, not that it succeeded; callers check
    // the state afterwards.
    static bool settle(GlobalHotKey& key)
    {
        return tessra::testing::processEventsUntil([&] { return key.state() != GlobalHotKey::State::pending; });
    }
    int count(logging::Level level, const QString& text)
    {
        // Flushed first so that lines already logged have reached the sink when it is counted.
        logging::LogSystem::shared().flush();
        return sink->count(level, text);
    }

    std::shared_ptr<logging::CaptureSink> sink = std::make_shared<logging::CaptureSink>();
};

TEST_F(PortalHotKey, BindsTheTriggerAndRunsTheHandlerOncePerActivation)
{
    MockPortal portal;
    ASSERT_EQ(portal.waitUntilServing(), QString());
    std::vector<Binding> bound;
    // Kept outside the block because the session's path is still needed after the key is
    // destroyed.
    QString session;
    int presses = 0;
    {
        GlobalHotKey key(search);
        key.setKeyDownHandler([&] { ++presses; });
        ASSERT_TRUE(settle(key));
        ASSERT_EQ(key.state(), GlobalHotKey::State::portal);
        bound = portal.bound();
        ASSERT_EQ(bound.size(), 1U);
        EXPECT_EQ(bound[0].identifier, "search");
        EXPECT_EQ(bound[0].description, "Search in Tessra");
        EXPECT_EQ(bound[0].trigger, "CTRL+ALT+j");
        session = bound[0].session;
        EXPECT_EQ(count(logging::Level::Info,
                      QStringLiteral("[GlobalHotKey] \"search\" bound through the desktop portal as CTRL+ALT+j")),
            1);

        // Another shortcut or another session's press is not ours; the last one is.
        portal.activate(session, QStringLiteral("other"));
        // Right identifier but foreign session, the counterpart of the call above, which has the
        // right session and a foreign identifier. A handler that compares only one of the two
        // would count too many.
        portal.activate(portalPath + QStringLiteral("/session/someone/else"), QStringLiteral("search"));
        portal.activate(session, QStringLiteral("search"));
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return presses >= 1; }));
        // The wait above ends at the first press, whichever activation caused it. After the round
        // trip all three have been handled, so a count of exactly 1 shows that the two foreign
        // ones were ignored.
        portal.roundTrip();
        EXPECT_EQ(presses, 1);
    }
    // Closing is seen from the mock's side and may arrive after the destructor has returned, hence
    // the wait.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return portal.closedSessions().contains(session); }))
        << "the session is closed with the object";
}

// A request's answer may come before the reply to the call that made it; the
// later reply must not move the listening off the next request's answer.
TEST_F(PortalHotKey, AnswersAheadOfTheirRepliesStillBindTheKey)
{
    // Makes the mock send its answer signal ahead of the method's reply, the order this test is
    // about.
    MockPortal portal(QStringLiteral("{\"respond_first\": 1}"));
    ASSERT_EQ(portal.waitUntilServing(), QString());
    GlobalHotKey key(search);
    ASSERT_TRUE(settle(key));
    EXPECT_EQ(key.state(), GlobalHotKey::State::portal);
    // Reaching the portal state is not enough: the mock must also have recorded one binding and
    // not a repeated one.
    EXPECT_EQ(portal.bound().size(), 1U);
}

TEST_F(PortalHotKey, RefusalsAreLoggedAndLeaveTheKeyUnregistered)
{
    MockPortal portal(QStringLiteral("{\"bind_response\": 2}"));
    ASSERT_EQ(portal.waitUntilServing(), QString());
    // The wait below names the final state instead of using settle(), which would accept any state
    // other than pending.
    GlobalHotKey key(search);
    // The refusal falls back to an X grab, which the offscreen platform has not.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return key.state() == GlobalHotKey::State::unavailable; }));
    // The response number in the text is the one given to the mock as bind_response. The warning
    // carries the portal's reason, and the info line after it states the outcome.
    EXPECT_EQ(
        count(logging::Level::Warning,
            QStringLiteral("[GlobalHotKey] Ctrl+Alt+J: the desktop portal refused it: the portal did not bind the "
                           "shortcut (response 2)")),
        1);
    EXPECT_EQ(
        count(logging::Level::Info,
            QStringLiteral("[GlobalHotKey] Ctrl+Alt+J is not registered: the desktop offers no global shortcuts here")),
        1);
}

TEST_F(PortalHotKey, WithoutPortalOrX11OneLineSaysSo)
{
    GlobalHotKey key(search);
    ASSERT_TRUE(settle(key));
    EXPECT_EQ(key.state(), GlobalHotKey::State::unavailable);
    logging::LogSystem::shared().flush();
    // The whole list is compared, so an additional info line fails the test just as a missing one
    // does.
    EXPECT_EQ(sink->texts(logging::Level::Info),
        QStringList { "[GlobalHotKey] Ctrl+Alt+J is not registered: the desktop offers no global shortcuts here" });
    EXPECT_TRUE(sink->texts(logging::Level::Warning).isEmpty());
}

} // namespace
