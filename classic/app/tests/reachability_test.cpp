/*
 * Checks ReachabilityService twice over: with fake notifiers that report when the test tells them
 * to, and with GIO's real network monitor while a route comes and goes. In both, the service turns
 * a notifier's change into a post on the process-wide NotificationCenter, and a small collector
 * writes those posts down as strings in order. Since that center is shared, posts of two services
 * running at once land in the same list. The GIO test has two halves: the outer run starts this
 * program again in fresh namespaces, and the inner run does the checks.
 */
#include <tessra/testing/LogCapture.h>
#include "FakeReachabilityNotifier.h"

#include <tessra/classic_app/ReachabilityService.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/testing/EventLoop.h>

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tessra::classic_app::testing::FakeReachabilityNotifier;
using tessra::classic_app::testing::FakeReachabilityNotifiers;

namespace tessra::classic_app {
namespace {

// What the service posts, as "reachable host" / "unreachable host".
class PostedReachability {
public:
    // One handler serves both names, and the notification's name picks the prefix. Posts made
    // before construction are missed, so the tests create the collector before start().
    PostedReachability()
    {
        foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter();
        for (const QString& name :
            { NotificationName::reachabilityChangedReachable, NotificationName::reachabilityChangedUnreachable }) {
            // The handler keeps this, so the collector must stay at one address while it observes.
            tokens_.push_back(center.addObserver(name, [this](const foundation::Notification& notification) {
                const foundation::Value* host = notification.userInfo.find(QStringLiteral("hostname"));
                const QString state = notification.name == NotificationName::reachabilityChangedReachable
                    ? QStringLiteral("reachable ")
                    : QStringLiteral("unreachable ");
                posted.append(state + (host && host->asString() ? *host->asString() : QStringLiteral("<none>")));
            }));
        }
    }
    QStringList posted;

private:
    // Declared after posted, so on destruction the tokens go first, while the list the handler
    // writes to still exists.
    std::vector<foundation::ObserverToken> tokens_;
};

TEST(ReachabilityServiceTest, PostsTheNotifiersChangesWithTheWatchedHost)
{
    tessra::testing::LogCapture log;
    FakeReachabilityNotifiers notifiers;
    ReachabilityService service(notifiers.factory());
    PostedReachability observer;

    EXPECT_FALSE(service.isReachable()) << "no notifier before the first start";
    service.start(QStringLiteral("www.tessra.example"));
    ASSERT_EQ(notifiers.made.size(), 1U);
    EXPECT_TRUE(notifiers.last()->started());
    // The first report is false although the service already counted as unreachable before the
    // start, and it is still posted.
    notifiers.last()->report(false);
    notifiers.last()->report(true);
    EXPECT_EQ(observer.posted, QStringList({ "unreachable www.tessra.example", "reachable www.tessra.example" }));
    EXPECT_TRUE(service.isReachable());
    EXPECT_EQ(log.count(logging::Level::Info, "[Rechability] unreachable: www.tessra.example"), 1);
    EXPECT_EQ(log.count(logging::Level::Info, "[Rechability] reachable: www.tessra.example"), 1);

    // A restart (the same host again) leaves one observation and one running notifier.
    service.start(QStringLiteral("www.tessra.example"));
    // Each start makes a new notifier, even for an unchanged host: one from above and two here
    // give 3. An observation left over from an earlier start could double the single line expected
    // below.
    service.start(QStringLiteral("www.tessra.example"));
    ASSERT_EQ(notifiers.made.size(), 3U);
    EXPECT_EQ(service.reachability(), notifiers.last());
    observer.posted.clear();
    notifiers.last()->report(false);
    EXPECT_EQ(observer.posted, QStringList({ "unreachable www.tessra.example" }));

    // Something else posting the notifier's change name is only logged.
    observer.posted.clear();
    // The address of a local int is a sender that cannot be the service's own notifier.
    const int stranger = 0;
    foundation::NotificationCenter::defaultCenter().post(ReachabilityNotifier::changedNotification, &stranger);
    EXPECT_TRUE(observer.posted.isEmpty());
    EXPECT_TRUE(log.anyContains("[ReachabilityService][reachabilityChanged] "));

    service.stop();
    // The second stop finds nothing running and must be harmless.
    service.stop();
    EXPECT_FALSE(service.hostname());
    EXPECT_FALSE(service.reachability());
    EXPECT_FALSE(service.isReachable()) << "termination finds no notifier after a stop";
    FakeReachabilityNotifier orphan(true);
    orphan.reportAnyway(true);
    // The list was last cleared before the stranger's post, so this also shows that neither stop()
    // posted anything.
    EXPECT_TRUE(observer.posted.isEmpty()) << "a stopped service observes nothing";
}

TEST(ReachabilityServiceTest, AHostWithoutNotifierIsNeverReachable)
{
    FakeReachabilityNotifiers notifiers;
    // The fakes would answer reachable, so the false below can only come from there being no
    // notifier.
    notifiers.reachable = true;
    notifiers.refusedHosts.insert(QStringLiteral("bad host"));
    ReachabilityService service(notifiers.factory());
    PostedReachability observer;

    service.start(QStringLiteral("bad host"));
    // The host name is kept although nothing watches it, so a set hostname() does not prove that a
    // notifier exists.
    EXPECT_EQ(service.hostname(), QString("bad host"));
    EXPECT_FALSE(service.reachability());
    EXPECT_FALSE(service.isReachable());
    EXPECT_TRUE(observer.posted.isEmpty());
    EXPECT_FALSE(ReachabilityNotifier::gioFactory()(QString())) << "no notifier for an empty name";
    EXPECT_FALSE(ReachabilityNotifier::gioFactory()(QStringLiteral("[::1"))) << "nor for a malformed one";
}

// GIO's monitor in a network namespace of our own, where the test may add and
// remove routes: run again inside `unshare -rn`.
constexpr const char* insideNamespace = "TESSRA_REACHABILITY_IN_NETNS";

// QProcess::execute gives a negative number when the program cannot start or crashes, so those
// cases count as failure too.
bool ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("/usr/sbin/ip"), arguments) == 0;
}

TEST(GioReachabilityNotifierTest, FollowsARouteAddedAndRemoved)
{
    // The variable tells the inner run from the outer one. Without it each run would start
    // another. An empty value counts as unset, which is why "1" is passed.
    if (qEnvironmentVariableIsEmpty(insideNamespace)) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(insideNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The option -r maps the caller to root in a new user namespace and -n gives a new network
        // namespace, so routes can be changed without real root rights and the host's routing
        // stays as it is.
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("-rn"), QCoreApplication::applicationFilePath(),
                QStringLiteral("--gtest_filter=GioReachabilityNotifierTest.FollowsARouteAddedAndRemoved") });
        ASSERT_TRUE(child.waitForFinished(30000)) << "unshare -rn did not finish";
        const QByteArray output = child.readAll();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 0) << "inside `unshare -rn` (user and network namespaces are needed):\n"
                                       << output.toStdString();
        // A filter that matches no test also exits with 0. This line catches that, for instance
        // after the test is renamed but the filter string is not.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    // In a new network namespace the loopback device exists but is down, and the route needs it
    // up.
    ASSERT_TRUE(ip({ "link", "set", "lo", "up" }));
    ReachabilityService service(ReachabilityNotifier::gioFactory());
    PostedReachability observer;
    service.start(QStringLiteral("10.9.1.1"));
    ASSERT_TRUE(service.reachability());
    ASSERT_TRUE(::tessra::testing::processEventsUntil([&] { return !observer.posted.isEmpty(); }))
        << "no first answer";
    EXPECT_EQ(observer.posted, QStringList({ "unreachable 10.9.1.1" }));

    ASSERT_TRUE(ip({ "route", "add", "10.9.0.0/16", "dev", "lo" }));
    ASSERT_TRUE(::tessra::testing::processEventsUntil([&] { return observer.posted.size() >= 2; }))
        << "the added route was not noticed";
    EXPECT_EQ(observer.posted.last(), QString("reachable 10.9.1.1"));
    EXPECT_TRUE(service.isReachable());

    ASSERT_TRUE(ip({ "route", "del", "10.9.0.0/16", "dev", "lo" }));
    ASSERT_TRUE(::tessra::testing::processEventsUntil([&] { return observer.posted.size() >= 3; }))
        << "the removed route was not noticed";
    EXPECT_EQ(observer.posted.last(), QString("unreachable 10.9.1.1"));
    EXPECT_FALSE(service.isReachable());

    // A second service on the same route tells when the change was seen.
    ReachabilityService witness(ReachabilityNotifier::gioFactory());
    witness.start(QStringLiteral("10.9.2.2"));
    // Three posts came from the first service; the fourth is the witness's first answer, so the
    // witness is at work before the route changes.
    ASSERT_TRUE(::tessra::testing::processEventsUntil([&] { return observer.posted.size() >= 4; }));
    service.stop();
    ASSERT_TRUE(ip({ "route", "add", "10.9.0.0/16", "dev", "lo" }));
    ASSERT_TRUE(::tessra::testing::processEventsUntil([&] { return observer.posted.contains("reachable 10.9.2.2"); }));
    ASSERT_TRUE(::tessra::testing::processQueuedCalls());
    EXPECT_FALSE(observer.posted.mid(3).contains("reachable 10.9.1.1")) << "nothing after the stop";
}

} // namespace
} // namespace tessra::classic_app
