// The activity-log monitor against the fake service's event log and the
// recording file-provider system, timed by the manual clock.
#include "HostFixture.h"

#include "tessra/sync_host/ActivityLogMonitor.h"

#include <tessra/common/Utilities.h>

#include <QJsonObject>

namespace tessra::sync_host::testing {
namespace {

class ActivityLogMonitorTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        signIn(alice, s("alice"));
    }

    void addEvent(const QString& actionId, const QDateTime& performedAt)
    {
        service.directory().addEvent(acme,
            QJsonObject { { s("action_id"), actionId }, { s("action"), s("create") },
                { s("performed_at"), performedAt.toString(Qt::ISODateWithMs) },
                { s("access"), QJsonObject { { s("app"), s("web") } } },
                { s("account"), QJsonObject { { s("enterprise_id"), acme }, { s("user"), QJsonObject { { s("id"), alice } } } } },
                { s("target"),
                    QJsonObject { { s("item"), QJsonObject { { s("id"), s("i1") }, { s("path"), s("/p/a.txt") }, { s("type"), s("file") } } },
                        { s("to_item"), QJsonValue::Null } } } });
    }

    int signals()
    {
        return static_cast<int>(system.calls().filter(s("signal ") + host + s(" NSFileProviderWorkingSetContainerItemIdentifier")).size());
    }
    int polls() { return static_cast<int>(service.requestLog().matching("GET", s("/api/v1/events")).size()); }

    // One timer period and the poll it starts.
    void tick(ActivityLogMonitor& monitor)
    {
        const int before = polls();
        clock.advance(ActivityLogMonitor::interval);
        ASSERT_TRUE(waitFor([&] { return polls() > before; })) << "no poll";
        settle(150ms);
        (void)monitor;
    }

    fileprovider::Domain domain() const { return fileprovider::Domain(host, s("Tessra")); }
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

TEST_F(ActivityLogMonitorTest, ANewEventSignalsTheWorkingSetOnceAndTheAnchorOutlivesARestart)
{
    ActivityLogMonitor monitor(*oauth, clock);
    monitor.start(domain());
    ASSERT_TRUE(monitor.isPolling()) << log.texts(logging::Level::Error).join('\n').toStdString();
    clock.advance(19s);
    settle();
    EXPECT_EQ(polls(), 0);

    // An empty log: nothing recorded.
    tick(monitor);
    EXPECT_FALSE(monitor.anchorEvent());
    EXPECT_EQ(log.count(logging::Level::Info, s("ActivityLogMonitor.survey() Nothing")), 1);

    // The first event only becomes the anchor.
    addEvent(s("a1"), t0);
    tick(monitor);
    ASSERT_TRUE(monitor.anchorEvent());
    EXPECT_EQ(signals(), 0);

    // Same date and action identifier: no change.
    addEvent(s("a1"), t0);
    tick(monitor);
    EXPECT_EQ(signals(), 0);
    EXPECT_EQ(log.count(logging::Level::Info,
                  s("ActivityLogMonitor.survey() No changes yet ") + common::ISO8601String(t0)),
        1);
    addEvent(s("a2"), t0.addSecs(1));
    tick(monitor);
    EXPECT_EQ(signals(), 1);
    EXPECT_EQ(monitor.anchorEvent()->actionID, s("a2"));

    // The anchor survives a restart: a later event is signalled at the first poll.
    monitor.stop();
    EXPECT_FALSE(monitor.isPolling());
    addEvent(s("a3"), t0.addSecs(60));
    monitor.start(domain());
    tick(monitor);
    EXPECT_EQ(signals(), 2);
}

TEST_F(ActivityLogMonitorTest, FailuresKeepTheAnchorAndUnknownDomainsDoNotPoll)
{
    ActivityLogMonitor monitor(*oauth, clock);
    monitor.start(fileprovider::Domain(s("unknown.example"), s("Tessra")));
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_EQ(log.count(logging::Level::Error, s("ActivityLogMonitor.start(_:) Unknown backend")), 1);

    addEvent(s("a1"), t0);
    monitor.start(domain());
    tick(monitor);
    addEvent(s("a2"), t0.addSecs(1));
    service.faults().add("GET", s("/api/v1/events"), tessra::testing::Fault::errorAnswer(400, s("bad_request")));
    tick(monitor);
    EXPECT_EQ(signals(), 0);
    EXPECT_EQ(monitor.anchorEvent()->actionID, s("a1"));
    service.faults().clear();

    // A refused signal keeps the old anchor, so the next poll signals again.
    system.signalling = RecordingSystem::Answer::failure;
    tick(monitor);
    EXPECT_EQ(signals(), 1);
    EXPECT_EQ(monitor.anchorEvent()->actionID, s("a1"));
    system.signalling = RecordingSystem::Answer::success;
    tick(monitor);
    EXPECT_EQ(signals(), 2);
    EXPECT_EQ(monitor.anchorEvent()->actionID, s("a2"));
}

TEST(ActivityLogEvents, AreTheSameByDateAndActionIdentifier)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    auto event = [](const QString& id, const QDateTime& at) {
        common::ZVWEvent e;
        e.actionID = id;
        e.performedAt = at;
        return e;
    };
    EXPECT_TRUE(ActivityLogMonitor::isSameEvent(event(s("a"), date), event(s("a"), date)));
    EXPECT_TRUE(ActivityLogMonitor::isSameEvent(event({}, date), event({}, date)));
    EXPECT_FALSE(ActivityLogMonitor::isSameEvent(event({}, date), event(s("a"), date)));
    EXPECT_FALSE(ActivityLogMonitor::isSameEvent(event(s("a"), date), event(s("a"), date.addMSecs(1))));
}

} // namespace
} // namespace tessra::sync_host::testing
