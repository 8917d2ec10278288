/*
 * Checks desktop notifications end to end against a mock notification server on the session bus.
 * The sender posts without waiting, so each test runs the event loop until the server's record of
 * calls, or the sender's callbacks, show the result. Only one server can own the bus name at a
 * time, so tests that start another wait until the name is free.
 */
#include <tessra/system/UserNotificationSender.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/NotificationDaemon.h>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

TEST(UserNotificationSenderTest, PostsOneNotificationToTheDesktopServer)
{
    testing::NotificationDaemon server;
    ASSERT_TRUE(server.waitUntilServing()) << "python3-dbusmock's notification_daemon could not be started";

    UserNotificationSender sender("Authenticator test");
    sender.post("Authenticator", "URL をコピーしました。");
    sender.post("Title", "Text", QString("Subtitle"));
    QList<QVariantList> calls;
    QString error;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        // Fetches the whole record again on each round, filtered by the sender's application name,
        // until both posts are in it.
        calls = server.notifyCalls("Authenticator test", &error);
        return calls.size() == 2;
    })) << calls.size()
        << " " << error.toStdString();
    // Positions follow the arguments of the freedesktop Notify call: 0 is the application name, 3
    // the summary and 4 the body.
    EXPECT_EQ(calls[0].value(0).toString(), "Authenticator test");
    EXPECT_EQ(calls[0].value(3).toString(), "Authenticator");
    EXPECT_EQ(calls[0].value(4).toString(), "URL をコピーしました。");
    // Notify has no field for a subtitle, so it becomes the first line of the body.
    EXPECT_EQ(calls[1].value(4).toString(), "Subtitle\nText");
}

TEST(UserNotificationSenderTest, TextIsEscapedOnlyForAServerThatReadsMarkup)
{
    for (const QString& capabilities : { QString(), QString("body") }) {
        SCOPED_TRACE(capabilities.isEmpty() ? "with body markup" : "plain body");
        // Each server owns the name only once the one before has let it go.
        ASSERT_TRUE(testing::processEventsUntil([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(UserNotificationSender::serviceName);
        }));
        testing::NotificationDaemon server(capabilities);
        ASSERT_TRUE(server.waitUntilServing()) << "python3-dbusmock's notification_daemon could not be started";
        // A new sender for each round, created once its server answers, so nothing learned from
        // the previous server carries over.
        UserNotificationSender sender("Upload test");
        sender.post("Failed to upload", "<b>Quota</b> & more", QString("a<i>.pdf"));
        QList<QVariantList> calls;
        QString error;
        ASSERT_TRUE(testing::processEventsUntil([&] {
            calls = server.notifyCalls("Upload test", &error);
            return calls.size() == 1;
        })) << error.toStdString();
        EXPECT_EQ(calls[0].value(3).toString(), "Failed to upload");
        // Subtitle and text are escaped alike and joined by a line break: for a markup server
        // "a<i>.pdf" becomes "a&lt;i&gt;.pdf" and "&" becomes "&amp;". A plain server would show
        // such entities literally, so it gets the text unchanged.
        EXPECT_EQ(calls[0].value(4).toString(),
            capabilities.isEmpty() ? "a&lt;i&gt;.pdf\n&lt;b&gt;Quota&lt;/b&gt; &amp; more"
                                   : "a<i>.pdf\n<b>Quota</b> & more");
    }
}

TEST(UserNotificationSenderTest, AnAnsweringServerGrantsAndTakesTheNotification)
{
    ASSERT_TRUE(testing::processEventsUntil([] {
        return !QDBusConnection::sessionBus().interface()->isServiceRegistered(UserNotificationSender::serviceName);
    }));
    testing::NotificationDaemon server;
    ASSERT_TRUE(server.waitUntilServing()) << "python3-dbusmock's notification_daemon could not be started";
    UserNotificationSender sender("Authorization test");
    std::optional<bool> granted;
    // The outer optional tells whether the callback has run, the inner one holds the error text,
    // if any. The wait below tests only the outer one, so a reported error ends it too and is then
    // printed by the last check.
    std::optional<std::optional<QString>> delivered;
    sender.requestAuthorization([&](bool answer) { granted = answer; });
    sender.postReporting("Title", "Text", [&](std::optional<QString> error) { delivered = error; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return granted && delivered; }));
    EXPECT_TRUE(*granted);
    EXPECT_FALSE(delivered->has_value()) << delivered->value_or(QString()).toStdString();
}

} // namespace
} // namespace tessra::system
