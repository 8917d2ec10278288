/*
 * Checks over a real session bus that an observer bound to a bus name hears posts from that name's
 * owner and refuses the same post from another connection. Three connections in one process play
 * owner, stranger and observer. The owner posts until the observer is known to be listening; then
 * the stranger posts once and the owner once more, and the test waits for a delivery and a
 * refusal.
 */
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::suite;

namespace {

// Each named connection gets its own unique bus name; the shared session connection would make all
// three roles one sender.
QDBusConnection privateConnection(const QString& name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

TEST(SuiteNotifications, DistributedPostsCountOnlyFromTheSingleInstanceOwner)
{
    QDBusConnection classic = privateConnection("classic");
    QDBusConnection stranger = privateConnection("stranger");
    QDBusConnection observerBus = privateConnection("observer");
    ASSERT_TRUE(classic.isConnected() && stranger.isConnected() && observerBus.isConnected())
        << "no session bus: run the test through scripts/with-test-session";
    ASSERT_TRUE(classic.registerService(classicBusName)) << "the single-instance name is taken";

    ipc::DistributedNotificationCenter classicCenter(classic);
    ipc::DistributedNotificationCenter strangerCenter(stranger);
    ipc::DistributedNotificationCenter observerCenter(observerBus);
    QObject context;
    QStringList seen;
    observerCenter.addObserver(DistributedName::classicDidLogout, classicBusName, &context,
        [&](const ipc::DistributedNotification& notification) {
            seen.append(notification.sender);
            EXPECT_TRUE(notification.userInfo.isEmpty());
        });
    int rejected = 0;
    QObject::connect(&observerCenter, &ipc::DistributedNotificationCenter::rejected, &context,
        [&](const ipc::IpcError&) { ++rejected; });

    // The observer's match rule reaches the bus asynchronously: post from the
    // owner until it is heard, so that the stranger's post cannot go unseen.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] {
        if (seen.isEmpty()) {
            EXPECT_TRUE(classicCenter.post(DistributedName::classicDidLogout).ok());
        }
        return !seen.isEmpty();
    }));
    // The loop above may have delivered more than one post, so the wait below counts from here and
    // not from one.
    const qsizetype heard = seen.size();
    // A refusal counted while the loop ran would otherwise satisfy the wait before the stranger
    // has posted.
    rejected = 0;
    ASSERT_TRUE(strangerCenter.post(DistributedName::classicDidLogout).ok());
    ASSERT_TRUE(classicCenter.post(DistributedName::classicDidLogout).ok());
    // Tests running beside this one share the session bus, so other senders'
    // refusals may be counted too.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return seen.size() > heard && rejected >= 1; }));
    // The recorded senders are unique bus names, so a single accepted post of the stranger makes
    // the two counts differ.
    EXPECT_EQ(seen.count(classic.baseService()), seen.size()) << seen.join(' ').toStdString();

    classic.unregisterService(classicBusName);
    QDBusConnection::disconnectFromBus("classic");
    QDBusConnection::disconnectFromBus("stranger");
    QDBusConnection::disconnectFromBus("observer");
}
