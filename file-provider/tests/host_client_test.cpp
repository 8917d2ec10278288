/*
 * Calls HostAppXPCClient over the D-Bus session bus and plays the host with a service of its own,
 * so requests and replies pass through the real bus. The client uses the shared session connection
 * and the service a separate, named one. Both sides need a running event loop: a test starts a
 * call and then processes events until the reply block has counted an answer. The session bus must
 * be reachable and the host's service name free, as every test publishes under that same name.
 */
#include "LogCapture.h"

#include "tessra/file_provider/HostAppXPCClient.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/ipc/BusService.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <optional>

using namespace tessra;
using namespace tessra::file_provider;
using tessra::testing::processEventsUntil;
using namespace std::chrono_literals;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Counts the answers as well as keeping the last error, so a block called twice is noticed. The
// block holds a pointer to this object, which must therefore stay in place until the answer has
// come.
struct Reply {
    int count = 0;
    std::optional<foundation::Error> error;

    common::HostAppXPCServiceProtocol::Reply block()
    {
        return [this](std::optional<foundation::Error> received) {
            ++count;
            error = std::move(received);
        };
    }
};

// The host's side as a test service on a connection of its own.
class HostService {
public:
    explicit HostService(const char* connectionName)
        : m_name(s(connectionName))
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
        , m_service(m_connection, common::HostAppXPCServiceBus::objectPath, common::HostAppXPCServiceBus::interfaceName)
    {
        m_service.addMethod(common::HostAppXPCServiceBus::requestSharedLinkMethod,
            common::HostAppXPCServiceBus::requestSharedLinkInSignature, QString(), [this](const ipc::BusRequest& request) {
                // Noted before the refusal is decided, so refused requests are recorded too.
                received.append(request.arguments().value(0).toStringList());
                if (refuse) {
                    request.replyError(s("com.harrowfield.tessra.Error.Refused"), s("not now"));
                } else {
                    request.reply();
                }
            });
    }
    ~HostService()
    {
        // Gives the service name back so that the next test can publish under it, then closes the
        // connection by its own name.
        m_connection.unregisterService(common::hostAppServiceName);
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool publish() { return m_service.publish(common::hostAppServiceName).ok(); }

    QList<QStringList> received;
    bool refuse = false;

private:
    // The order of these three members matters: each is initialised from the one before it, the
    // connection from the name and the service from the connection.
    QString m_name;
    QDBusConnection m_connection;
    ipc::BusService m_service;
};

} // namespace

TEST(HostAppXPCClient, SendsTheIdentifiersInOrderToAHostStartedLater)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus: run the test through scripts/with-test-session";
    file_provider::testing::LogCapture logs;
    HostAppXPCClient client(QDBusConnection::sessionBus(), 5s);

    // No host yet: an error, not a hang, after the log line.
    Reply missing;
    client.requestSharedLink({ s("a") }, missing.block());
    ASSERT_TRUE(processEventsUntil([&] { return missing.count > 0; }, 15s));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain(), hostAppXPCErrorDomain);
    const QStringList errors = logs.sink().texts(logging::Level::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().startsWith(s("Failed to communicate with remote object: "))) << errors.front().toStdString();

    // The same client reaches the host once it runs.
    HostService host("fp-host-service");
    ASSERT_TRUE(host.publish()) << "the host's name is taken";
    Reply sent;
    // The identifiers are deliberately unsorted, so a client that sorted them would fail the
    // comparison below.
    client.requestSharedLink({ s("3"), s("1"), s("2") }, sent.block());
    ASSERT_TRUE(processEventsUntil([&] { return sent.count > 0; }, 15s));
    EXPECT_FALSE(sent.error) << sent.error->description().toStdString();
    ASSERT_EQ(host.received.size(), 1);
    EXPECT_EQ(host.received.front(), (QStringList { s("3"), s("1"), s("2") }));

    host.refuse = true;
    Reply refused;
    client.requestSharedLink({ s("4") }, refused.block());
    ASSERT_TRUE(processEventsUntil([&] { return refused.count > 0; }, 15s));
    ASSERT_TRUE(refused.error);
    // The text the host gave with its refusal must reach the caller in the error's description.
    EXPECT_TRUE(refused.error->localizedDescription().contains(s("not now"))) << refused.error->description().toStdString();
    // Lets calls still in the queue run, so that a second answer to one of the three requests
    // would raise the sum above 3.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(missing.count + sent.count + refused.count, 3);
}

// A client called from a worker thread still answers, on the main thread's
// event loop.
TEST(HostAppXPCClient, AnswersACallFromAnotherThread)
{
    HostService host("fp-host-service-2");
    ASSERT_TRUE(host.publish()) << "the host's name is taken";
    HostAppXPCClient client(QDBusConnection::sessionBus(), 5s);
    // Atomic, because the reply block need not run on the thread that reads the count.
    std::atomic<int> count { 0 };
    std::thread caller([&] { client.requestSharedLink({ s("7") }, [&](std::optional<foundation::Error> error) {
        EXPECT_FALSE(error);
        ++count;
    }); });
    // The main event loop stands still during the join, so requestSharedLink must return without
    // waiting for its answer. The worker is gone afterwards, and the answer has to arrive while
    // the main thread processes events.
    caller.join();
    ASSERT_TRUE(processEventsUntil([&] { return count.load() > 0; }, 15s));
    // value(0) gives an empty list if nothing was received, so the comparison fails instead of
    // reading out of range.
    EXPECT_EQ(host.received.value(0), QStringList { s("7") });
}

