// The client against a scripted WebSocket server (TLS, in this process): what
// soketi never sends — malformed and unexpected messages, each close code.
#include <tessra/foundation/Clock.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/push/PushClient.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/TestCertificateAuthority.h>

#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessra::push::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Accepts connections and hands each to the test's script; records what the
// clients send.
class ScriptedServer {
public:
    using Script = std::function<void(QWebSocket& socket, int connection)>;

    // Goes in the order the steps depend on: the authority issues the identity, the identity fills
    // the TLS configuration, and the port is opened last, when the connection handler is already
    // in place. Returns false at the first step that fails. `error` must point to a text, as the
    // last step writes through it.
    bool listen(QString* error)
    {
        authority = tessra::testing::TestCertificateAuthority::create(s("Scripted Push CA"), error);
        if (!authority) {
            return false;
        }
        const auto identity = authority->issueLocalServerIdentity(error);
        if (!identity) {
            return false;
        }
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificate(identity->certificate);
        ssl.setPrivateKey(identity->privateKey);
        // The server asks clients for no certificate of their own. The client's check of this
        // server's certificate is not affected; it goes by the authority that makeClient hands
        // over.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(ssl);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket* socket = server.nextPendingConnection()) {
                sockets.emplace_back(socket);
                // Counted after the append, so the first connection is 1, and 0 stays free to mean
                // all of them in receivedCount. Sockets are not taken out of the vector when they
                // close, so a number keeps its connection.
                const int connection = static_cast<int>(sockets.size());
                QObject::connect(
                    socket, &QWebSocket::textMessageReceived, socket, [this, socket, connection](const QString& text) {
                        received.emplace_back(connection, text);
                        if (onMessage) {
                            onMessage(*socket, text, connection);
                        }
                    });
                // Runs after the message handler is attached, so no reply to what the script sends
                // is missed. Without a script the connection is accepted and nothing is said,
                // which the silent server test relies on.
                if (script) {
                    script(*socket, connection);
                }
            }
        });
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            *error = server.errorString();
            return false;
        }
        return true;
    }

    // The data is JSON inside a JSON text, hence the doubled quoting. Connection 2 gets the socket
    // id "2.1", so the id tells which connection the client is on. The 60 s timeout is below the
    // client's default of 120 s.
    static void establish(QWebSocket& socket, int connection)
    {
        socket.sendTextMessage(
            s(R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"%1.1\",\"activity_timeout\":60}"})")
                .arg(connection));
    }

    int connections() const { return static_cast<int>(sockets.size()); }
    // Messages holding `fragment`, on one connection (1 for the first) or on all.
    int receivedCount(const QString& fragment, int connection = 0) const
    {
        return static_cast<int>(std::count_if(received.begin(), received.end(), [&](const auto& message) {
            return (connection == 0 || message.first == connection) && message.second.contains(fragment);
        }));
    }

    std::optional<tessra::testing::TestCertificateAuthority> authority;
    QWebSocketServer server { s("scripted"), QWebSocketServer::SecureMode };
    // Declared after `server` and so destroyed before it: each socket is a child of the server,
    // and deleting it first takes it off the server's list, so it is not deleted twice.
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<std::pair<int, QString>> received;
    Script script;
    std::function<void(QWebSocket&, const QString&, int)> onMessage;
};

class CountingDelegate final : public PushClientDelegate {
public:
    void changedConnectionState(ConnectionState, ConnectionState newState) override { states.push_back(newState); }
    void subscribedToChannel(const QString& channelName) override { subscribed.push_back(channelName); }
    void failedToSubscribeToChannel(
        const QString& channelName, const std::optional<AuthorizationAnswer>&, const foundation::Error&) override
    {
        failed.push_back(channelName);
    }
    void receivedDebugMessage(const QString&) override { }

    std::vector<ConnectionState> states;
    std::vector<QString> subscribed;
    std::vector<QString> failed;
};

// The client under test is a local of the test body, so it is gone before these members are
// destroyed; the clock and the delegate, which it is given as plain pointers, outlive it.
class ScriptedServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    }

    std::unique_ptr<PushClient> makeClient()
    {
        PushOptions options;
        options.host = s("127.0.0.1");
        options.port = server.server.serverPort();
        options.additionalCaCertificates = { server.authority->certificate() };
        options.clock = &clock;
        auto client = std::make_unique<PushClient>(s("key"), options);
        client->setDelegate(&delegate);
        return client;
    }

    ScriptedServer server;
    foundation::ManualClock clock;
    CountingDelegate delegate;
};

TEST_F(ScriptedServerTest, MalformedAndUnexpectedMessagesAreLoggedAndTheConnectionKept)
{
    auto& logs = logging::LogSystem::shared();
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Error);
    logs.addSink(sink);
    server.script = [](QWebSocket& socket, int connection) {
        socket.sendTextMessage(s(R"({"event":"pusher:connection_established","data":"{\"activity_timeout\":60}"})"));
        ScriptedServer::establish(socket, connection);
        // The first three do not decode as frames: no JSON, an event that is not a text, an array
        // instead of an object. The other four are well formed but name an unknown event or a
        // channel the client has not joined, or ask for a pong.
        for (const char* text : { "not json", R"({"event":5})", "[1,2]", R"({"event":"pusher:unknown"})",
                 R"({"event":"item_mail","channel":"not-joined","data":"{}"})",
                 R"({"event":"pusher_internal:subscription_succeeded","channel":"not-joined"})",
                 R"({"event":"pusher:ping","data":{}})" }) {
            socket.sendTextMessage(s(text));
        }
    };
    server.onMessage = [](QWebSocket& socket, const QString& text, int) {
        if (text.contains(s("pusher:subscribe"))) {
            // Twice: the client reports it once.
            for (int copy = 0; copy < 2; ++copy) {
                socket.sendTextMessage(s(R"({"event":"pusher_internal:subscription_succeeded","channel":"updates"})"));
            }
            socket.sendTextMessage(s(R"({"event":"notice","channel":"updates","data":"{\"n\":1}"})"));
            socket.sendTextMessage(s(R"({"event":"notice","channel":"updates"})"));
        }
    };
    auto client = makeClient();
    const std::shared_ptr<PushChannel> updates = client->subscribe(s("updates"));
    std::vector<PushEvent> events;
    // Bound before connect(), so the notices that follow right after the confirmation cannot come
    // too early.
    updates->bind(s("notice"), [&](const PushEvent& event) { events.push_back(event); });
    client->connect();
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 2; }));
    ASSERT_TRUE(processEventsUntil([&] { return server.receivedCount(s("pusher:pong")) == 1; }));

    EXPECT_EQ(client->state(), ConnectionState::Connected);
    EXPECT_EQ(client->socketId(), s("1.1"));
    EXPECT_EQ(delegate.subscribed, std::vector<QString> { s("updates") });
    EXPECT_EQ(server.connections(), 1);
    ASSERT_TRUE(events[0].data && events[0].data->asDictionary());
    EXPECT_FALSE(events[1].data.has_value());
    // Flushed so that the count includes messages still on their way to the sink; removed because
    // the log system is shared with the other tests.
    logs.flush();
    logs.removeSink(sink);
    int malformed = 0;
    for (const QString& text : sink->texts(logging::Level::Error)) {
        malformed += text.startsWith(s("Ignoring a malformed")) ? 1 : 0;
    }
    // Four: the greeting without a socket_id, plus the three texts that are not frames.
    EXPECT_EQ(malformed, 4) << sink->texts(logging::Level::Error).join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScriptedServerTest, CloseCodesDecideWhetherAndWhenToReconnect)
{
    struct Case {
        const char* name;
        const char* errorMessage; // sent before closing, when not null
        int closeCode;
        // Empty means a final close, 0 a new connection without the clock moving, and a number
        // above 0 the seconds the clock must advance first.
        std::optional<int> delaySeconds; // none: never again
    };
    // Without an error message the close code decides: 4001 lies in 4000-4099 and is final, 4200
    // reconnects at once, 4100 and 1000 wait the first delay of 1 s. With one, its code overrules
    // the plain 1000: 4009 makes the close final, 4201 makes the return immediate.
    const Case cases[] = {
        { "over capacity", nullptr, 4100, 1 },
        { "server restarting", nullptr, 4200, 0 },
        { "normal close", nullptr, 1000, 1 },
        { "unknown app", nullptr, 4001, std::nullopt },
        { "error then plain close", R"({"event":"pusher:error","data":{"code":4009,"message":"no"}})", 1000,
            std::nullopt },
        { "error asking to come back", R"({"event":"pusher:error","data":{"code":4201,"message":"later"}})", 1000, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer caseServer;
        QString error;
        ASSERT_TRUE(caseServer.listen(&error)) << error.toStdString();
        caseServer.script = [&c](QWebSocket& socket, int connection) {
            ScriptedServer::establish(socket, connection);
            if (connection == 1) {
                if (c.errorMessage) {
                    socket.sendTextMessage(s(c.errorMessage));
                }
                socket.close(static_cast<QWebSocketProtocol::CloseCode>(c.closeCode));
            }
        };
        PushOptions options;
        options.host = s("127.0.0.1");
        options.port = caseServer.server.serverPort();
        options.additionalCaCertificates = { caseServer.authority->certificate() };
        options.clock = &clock;
        CountingDelegate counting;
        PushClient client(s("key"), options);
        client.setDelegate(&counting);
        const std::shared_ptr<PushChannel> channel = client.subscribe(s("updates"));
        client.connect();
        // The second connection is a condition of its own because a reconnection at once may pass
        // through Reconnecting between two looks at the state.
        ASSERT_TRUE(processEventsUntil([&] {
            return client.state() == ConnectionState::Reconnecting || client.state() == ConnectionState::Disconnected
                || caseServer.connections() == 2;
        }));
        if (!c.delaySeconds) {
            EXPECT_EQ(client.state(), ConnectionState::Disconnected);
            // 60 s is twice the longest delay between attempts, so a retry still scheduled would
            // have shown itself.
            clock.advance(seconds(60));
            ASSERT_TRUE(tessra::testing::processQueuedCalls());
            EXPECT_EQ(caseServer.connections(), 1);
            continue;
        }
        // A delay of 0 skips this block: the clock stands still, so the reconnection cannot have
        // waited for it.
        if (*c.delaySeconds > 0) {
            ASSERT_TRUE(tessra::testing::processQueuedCalls());
            EXPECT_EQ(caseServer.connections(), 1) << "no attempt before the delay";
            clock.advance(seconds(*c.delaySeconds));
        }
        EXPECT_TRUE(processEventsUntil([&] { return client.state() == ConnectionState::Connected; }));
        EXPECT_EQ(caseServer.connections(), 2);
        EXPECT_TRUE(processEventsUntil([&] { return caseServer.receivedCount(s("pusher:subscribe"), 2) == 1; }))
            << "subscribed again on the new connection";
    }
}

TEST_F(ScriptedServerTest, ASilentServerIsLeftAndADisconnectEndsTheRetries)
{
    auto client = makeClient();
    client->connect();
    ASSERT_TRUE(processEventsUntil([&] { return server.connections() == 1; }));
    // The default pongTimeout of 30 s also limits the wait for a first message: at 29 s the client
    // still waits, at 30 s it gives up, and 1 s later it makes the first retry, 31 s in all.
    clock.advance(seconds(29));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(client->state(), ConnectionState::Connecting);
    clock.advance(seconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Reconnecting; }));
    clock.advance(seconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return server.connections() == 2; }));
    EXPECT_EQ(client->state(), ConnectionState::Connecting);

    client->disconnect();
    EXPECT_EQ(client->state(), ConnectionState::Disconnected) << "a connection still being made is dropped at once";
    // Longer than both the wait for a first message and the longest retry delay, so a timer left
    // running would show as a third connection.
    clock.advance(seconds(60));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(client->state(), ConnectionState::Disconnected);
}

TEST_F(ScriptedServerTest, AHandlerMayDestroyTheClient)
{
    server.script = [](QWebSocket& socket, int connection) { ScriptedServer::establish(socket, connection); };
    server.onMessage = [](QWebSocket& socket, const QString& text, int) {
        if (text.contains(s("pusher:subscribe"))) {
            socket.sendTextMessage(s(R"({"event":"pusher_internal:subscription_succeeded","channel":"updates"})"));
            // Two notices in a row: the handler destroys the client on the first, and the second
            // must then reach nobody.
            socket.sendTextMessage(s(R"({"event":"notice","channel":"updates","data":"1"})"));
            socket.sendTextMessage(s(R"({"event":"notice","channel":"updates","data":"2"})"));
        }
    };
    auto client = makeClient();
    const std::shared_ptr<PushChannel> updates = client->subscribe(s("updates"));
    int calls = 0;
    // `updates` is held by the test as well, so the channel, with the handler that is running,
    // survives the end of the client.
    updates->bind(s("notice"), [&](const PushEvent&) {
        ++calls;
        client.reset();
    });
    client->connect();
    ASSERT_TRUE(processEventsUntil([&] { return calls == 1; }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client, nullptr);
}

} // namespace
} // namespace tessra::push::testing
