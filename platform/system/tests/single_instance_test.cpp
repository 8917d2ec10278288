#include <tessra/system/SingleInstance.h>
#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

TEST(SingleInstanceTest, ALaterLaunchHandsItsUrlsToTheRunningOne)
{
    const QString name = QStringLiteral("com.harrowfield.tessra.test.SingleInstance");
    SingleInstance running(name);
    QStringList received;
    ASSERT_TRUE(running.claim([&](const QStringList& urls) { received << urls; }).ok());

    // A second launch has a bus connection of its own.
    const QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-launch");
    ASSERT_TRUE(other.isConnected());
    SingleInstance later(name, other);
    const ipc::IpcStatus claimed = later.claim([](const QStringList&) { ADD_FAILURE() << "the later launch got URLs"; });
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error().kind, ipc::IpcErrorKind::NameTaken);
    const ipc::IpcStatus forwarded = later.forward({ "scheme://one", "scheme://two" });
    ASSERT_TRUE(forwarded.ok()) << forwarded.error().description().toStdString();
    ASSERT_TRUE(testing::processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, QStringList({ "scheme://one", "scheme://two" }));

    // Nobody to hand over to.
    SingleInstance alone(QStringLiteral("com.harrowfield.tessra.test.Nobody"), other);
    const ipc::IpcStatus lost = alone.forward({ "scheme://x" }, std::chrono::seconds(2));
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().kind, ipc::IpcErrorKind::NoSuchService);
    QDBusConnection::disconnectFromBus("second-launch");
}

} // namespace
} // namespace tessra::system
