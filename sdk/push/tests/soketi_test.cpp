// The client against a real soketi over TLS; events come from the pusher
// library driving soketi's HTTP API, as a service's backend would send them.
#include "SoketiPeer.h"

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/push/PushClient.h>
#include <tessra/push/PushErrors.h>
#include <tessra/testing/EventLoop.h>

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tessra::push::testing {
namespace {

// soketi runs as a node process beside the rest of the suite; on a busy
// machine its answers can take far longer than the usual wait.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    // Named in full because the plain name would find this function again and recurse without end.
    return tessra::testing::processEventsUntil(done, timeout);
}

using foundation::Value;
using std::chrono::seconds;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

struct Failure {
    QString channel;
    // Has a value, with status 0, even for an authorisation that got no reply; empty when the
    // server itself refused the subscription.
    std::optional<AuthorizationAnswer> answer;
    foundation::Error error;
};

// Keeps the reports in the order they came, for tests to count and compare. No lock is needed,
// since the client tells its delegate on the main thread, where the tests also read.
class Recorder final : public PushClientDelegate {
public:
    void changedConnectionState(ConnectionState oldState, ConnectionState newState) override
    {
        transitions.emplace_back(oldState, newState);
    }
    void subscribedToChannel(const QString& channelName) override { subscribed.push_back(channelName); }
    void failedToSubscribeToChannel(const QString& channelName, const std::optional<AuthorizationAnswer>& answer,
        const foundation::Error& error) override
    {
        failures.push_back({ channelName, answer, error });
    }
    void receivedDebugMessage(const QString& message) override { debugMessages.push_back(message); }

    int count(const QString& channel) const
    {
        return static_cast<int>(std::count(subscribed.begin(), subscribed.end(), channel));
    }
    // Counts changes into a state, so it still shows a state the client has already left, which a
    // look at state() would miss.
    int entered(ConnectionState state) const
    {
        return static_cast<int>(std::count_if(
            transitions.begin(), transitions.end(), [state](const auto& change) { return change.second == state; }));
    }

    std::vector<std::pair<ConnectionState, ConnectionState>> transitions;
    std::vector<QString> subscribed;
    std::vector<Failure> failures;
    std::vector<QString> debugMessages;
};

// Stands in for the service's authorisation endpoint: reads the form body the
// authoriser built and answers as the backend would, from another thread.
class Backend {
public:
    using Answerer = std::function<AuthorizationAnswer(const QString& socketId, const QString& channel)>;

    // Each call notes the socket id, so socketIds() holds one entry for each request built, in
    // order. The returned function keeps a pointer to this object, which must outlive the clients
    // that use it; as a fixture member it does.
    Authorizer authorizer()
    {
        return [this](const QString& socketId, const QString& channel) {
            {
                std::lock_guard lock(m_mutex);
                m_socketIds.push_back(socketId);
            }
            AuthorizationRequest request;
            request.url = QUrl(s("https://api.invalid/pusher/auth"));
            request.headers = { { "Authorization", "Bearer token" } };
            // For example socket_id=1.2&channel_name=private-leaving. The values go in unescaped,
            // so channel names must keep to characters that a form leaves as they are, as the
            // letters, digits and hyphens used in these tests do.
            request.body = ("socket_id=" + socketId + "&channel_name=" + channel).toUtf8();
            return request;
        };
    }

    // Takes the socket id and channel back out of the body instead of from shared state, so a
    // signature that soketi accepts also shows that the client handed on the request the
    // authoriser built.
    AuthorizationSender sender()
    {
        return [this](const AuthorizationRequest& request, AuthorizationCompletion completion) {
            const QUrlQuery form(QString::fromUtf8(request.body));
            const QString socketId = form.queryItemValue(s("socket_id"));
            const QString channel = form.queryItemValue(s("channel_name"));
            // Copied out under the lock and called later without it, so an answerer may take its
            // time or call back into this object without a deadlock.
            Answerer answerer;
            {
                std::lock_guard lock(m_mutex);
                const auto special = m_answerers.find(channel);
                answerer = special == m_answerers.end() ? Answerer() : special->second;
            }
            // Answers from another thread, as a real HTTP stack might, so the client has to bring
            // the answer back to the main thread. The captures are copies or moves, because
            // `request` is a reference that need not live that long.
            foundation::globalQueue().post([socketId, channel, answerer, completion = std::move(completion)] {
                // Without an answerer set for the channel the reply is a 200 with the signature
                // soketi expects, so tests set up the failures alone.
                completion(answerer
                        ? answerer(socketId, channel)
                        : AuthorizationAnswer {
                            200, (s("{\"auth\":\"") + SoketiPeer::sign(socketId, channel) + s("\"}")).toUtf8(), {} });
            });
        };
    }

    // Must be called before the channel's request goes out, since that is when the sender looks
    // the answerer up. A second call for a channel replaces the first.
    void answer(const QString& channel, Answerer answerer)
    {
        std::lock_guard lock(m_mutex);
        m_answerers[channel] = std::move(answerer);
    }

    std::vector<QString> socketIds() const
    {
        std::lock_guard lock(m_mutex);
        return m_socketIds;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<QString> m_socketIds;
    std::map<QString, Answerer> m_answerers;
};

// A freshly started node answers its first TLS handshake slowly on a loaded machine.
constexpr std::chrono::seconds kFirstConnection { 30 };

// Each test has a soketi process of its own and a clock that moves when the test advances it, so
// delays of 30 s cost no real time while network traffic does. Clients are locals of the tests and
// end before the peer, the clock and the recorder they use.
class SoketiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        peer = SoketiPeer::start(&error);
        ASSERT_TRUE(peer) << error.toStdString();
    }

    PushOptions options(bool trusted = true)
    {
        PushOptions result;
        result.host = s("127.0.0.1");
        result.port = peer->port();
        result.authorizer = backend.authorizer();
        result.authorizationSender = backend.sender();
        // Left out when `trusted` is false: the authority made for the run is unknown to the
        // system, so the client then has no ground to accept the certificate.
        if (trusted) {
            result.additionalCaCertificates = { peer->authority() };
        }
        result.clock = &clock;
        return result;
    }

    std::unique_ptr<PushClient> makeClient(PushOptions clientOptions, const QString& key = SoketiPeer::kAppKey)
    {
        auto client = std::make_unique<PushClient>(key, std::move(clientOptions));
        client->setDelegate(&recorder);
        return client;
    }

    std::unique_ptr<PushClient> connectedClient()
    {
        auto client = makeClient(options());
        client->connect();
        // EXPECT rather than ASSERT, which needs a function that returns nothing. On a timeout the
        // test is marked failed but still gets its client, not yet connected.
        EXPECT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Connected; }, kFirstConnection));
        return client;
    }

    void trigger(const QString& channel, const QString& event, const QString& data)
    {
        QString error;
        ASSERT_TRUE(peer->trigger(channel, event, data, &error)) << error.toStdString();
    }

    // Events of one channel arrive in order: once the marker is in, so is
    // everything triggered before it.
    void triggerMarkerAndWait(const std::shared_ptr<PushChannel>& channel)
    {
        bool arrived = false;
        const BindingId marker = channel->bind(s("marker"), [&](const PushEvent&) { arrived = true; });
        trigger(channel->name(), s("marker"), s("{}"));
        EXPECT_TRUE(processEventsUntil([&] { return arrived; })) << "the marker event never came";
        // The handler refers to the local `arrived`; left bound, the next marker would write to a
        // variable that is gone.
        channel->unbind(marker);
    }

    bool waitForOccupied(const QString& channel, bool expected)
    {
        // Asks the server over its HTTP API until it agrees, because it handles joins and
        // departures in its own time, after the client has gone on.
        return processEventsUntil(
            [&] {
                QString error;
                const std::optional<bool> occupied = peer->occupied(channel, &error);
                EXPECT_TRUE(occupied.has_value()) << error.toStdString();
                // A failed query ends the wait at once: the failure is already recorded above, and
                // repeating it for 10 s would add nothing but noise.
                return !occupied || *occupied == expected;
            },
            seconds(10));
    }

    std::unique_ptr<SoketiPeer> peer;
    foundation::ManualClock clock;
    Backend backend;
    Recorder recorder;
};

TEST_F(SoketiTest, ConnectsOverTlsAndReportsStateChanges)
{
    auto client = makeClient(options());
    EXPECT_EQ(client->state(), ConnectionState::Disconnected);
    client->connect();
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Connected; }, kFirstConnection));
    EXPECT_FALSE(client->socketId().isEmpty());
    using State = ConnectionState;
    const std::vector<std::pair<State, State>> expected { { State::Disconnected, State::Connecting },
        { State::Connecting, State::Connected } };
    EXPECT_EQ(recorder.transitions, expected);
    EXPECT_EQ(connectionStateName(State::Connected), s("connected"));

    client->disconnect();
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Disconnected; }));
    clock.advance(seconds(60));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.entered(State::Connecting), 1) << "a disconnect asked for is never undone";
}

TEST_F(SoketiTest, PublicAndPrivateChannelsDeliverEachEventOncePerBinding)
{
    auto client = makeClient(options());
    // Asked before the connection is up: carried out once it is.
    const std::shared_ptr<PushChannel> updates = client->subscribe(s("updates"));
    const std::shared_ptr<PushChannel> account = client->subscribe(s("private-account-production-42-taro"));
    EXPECT_EQ(client->subscribe(s("updates")), updates) << "one channel object per name";
    std::vector<PushEvent> first;
    std::vector<PushEvent> second;
    std::vector<PushEvent> publicEvents;
    const BindingId firstBinding
        = account->bind(s("item_mail"), [&](const PushEvent& event) { first.push_back(event); });
    const BindingId secondBinding
        = account->bind(s("item_mail"), [&](const PushEvent& event) { second.push_back(event); });
    EXPECT_NE(firstBinding, secondBinding);
    updates->bind(s("notice"), [&](const PushEvent& event) { publicEvents.push_back(event); });
    client->connect();
    ASSERT_TRUE(processEventsUntil([&] { return recorder.subscribed.size() == 2; }));
    EXPECT_TRUE(updates->isSubscribed());
    EXPECT_TRUE(account->isSubscribed());
    ASSERT_EQ(backend.socketIds().size(), 1U) << "only the private channel is authorised";
    EXPECT_EQ(backend.socketIds().front(), client->socketId());

    trigger(account->name(), s("item_mail"), s(R"({"id":7,"title":"Q3"})"));
    trigger(account->name(), s("unbound_event"), s("{}"));
    trigger(updates->name(), s("notice"), s("not json {"));
    // Order holds within one channel, so each of the two needs a marker of its own before the
    // counts are final.
    triggerMarkerAndWait(account);
    triggerMarkerAndWait(updates);

    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(first[0].channelName, account->name());
    EXPECT_EQ(first[0].eventName, s("item_mail"));
    ASSERT_TRUE(first[0].data && first[0].data->asDictionary());
    EXPECT_EQ(first[0].data->asDictionary()->value(s("id")), Value::integer(7));
    EXPECT_EQ(first[0].data->asDictionary()->value(s("title")), Value("Q3"));
    ASSERT_EQ(publicEvents.size(), 1U);
    EXPECT_EQ(publicEvents[0].data, Value("not json {")) << "text that is not JSON arrives as it is";

    account->unbind(secondBinding);
    trigger(account->name(), s("item_mail"), s(R"({"id":8})"));
    triggerMarkerAndWait(account);
    EXPECT_EQ(first.size(), 2U);
    EXPECT_EQ(second.size(), 1U);
    EXPECT_TRUE(recorder.failures.empty());
}

TEST_F(SoketiTest, UnsubscribingAndDestroyingTheClientLeaveTheServer)
{
    auto client = connectedClient();
    const std::shared_ptr<PushChannel> channel = client->subscribe(s("private-leaving"));
    std::shared_ptr<PushChannel> kept = client->subscribe(s("kept"));
    ASSERT_TRUE(processEventsUntil([&] { return recorder.subscribed.size() == 2; }));
    // Confirms that the server counted the subscriber; else the later wait for an empty channel
    // could pass before the join had registered.
    ASSERT_TRUE(waitForOccupied(channel->name(), true));

    client->unsubscribe(s("never-joined"));
    client->unsubscribe(channel->name());
    EXPECT_FALSE(channel->isSubscribed());
    EXPECT_EQ(client->channel(channel->name()), nullptr);
    EXPECT_TRUE(waitForOccupied(channel->name(), false));
    EXPECT_EQ(client->state(), ConnectionState::Connected);

    ASSERT_TRUE(waitForOccupied(kept->name(), true));
    client.reset();
    EXPECT_TRUE(waitForOccupied(kept->name(), false)) << "destroying the client closes its socket";
}

TEST_F(SoketiTest, AfterACrashTheClientBacksOffReconnectsAndResubscribesWithAFreshAuthorisation)
{
    auto client = connectedClient();
    const std::shared_ptr<PushChannel> channel = client->subscribe(s("private-account-staging-7-hana"));
    int delivered = 0;
    channel->bind(s("item_mail"), [&](const PushEvent&) { ++delivered; });
    ASSERT_TRUE(processEventsUntil([&] { return recorder.count(channel->name()) == 1; }));
    const QString firstSocket = client->socketId();

    peer->kill();
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Reconnecting; }));
    EXPECT_FALSE(channel->isSubscribed());
    // First attempt after 1 s, against nobody: refused, the next one waits 2 s.
    clock.advance(seconds(1));
    // The count is awaited first because the state is still Reconnecting from the kill; without it
    // the next wait could pass before the attempt was made.
    ASSERT_TRUE(processEventsUntil([&] { return recorder.entered(ConnectionState::Connecting) == 2; }));
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Reconnecting; }));

    QString error;
    ASSERT_TRUE(peer->restart(&error)) << error.toStdString();
    // The failed attempt doubled the delay from 1 s to 2 s: after this second nothing may happen
    // even though the server is back, and the next second brings the attempt.
    clock.advance(seconds(1));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(client->state(), ConnectionState::Reconnecting) << "the second delay is 2 s";
    clock.advance(seconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return recorder.count(channel->name()) == 2; }));
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    EXPECT_NE(client->socketId(), firstSocket);
    // The old signature was made for the old socket id and does not fit the new one, so the new
    // connection must have asked again: two requests, each with its own id.
    const std::vector<QString> authorised = backend.socketIds();
    ASSERT_EQ(authorised.size(), 2U);
    EXPECT_EQ(authorised[0], firstSocket);
    EXPECT_EQ(authorised[1], client->socketId());

    trigger(channel->name(), s("item_mail"), s(R"({"id":1})"));
    triggerMarkerAndWait(channel);
    // Counts one without a new bind(): the binding belongs to the channel object, which outlived
    // the connection.
    EXPECT_EQ(delivered, 1);
}

TEST_F(SoketiTest, AServerThatStopsAnsweringPingsIsLeftAndRejoined)
{
    auto client = connectedClient();
    const std::shared_ptr<PushChannel> channel = client->subscribe(s("quiet"));
    ASSERT_TRUE(processEventsUntil([&] { return recorder.count(s("quiet")) == 1; }));
    // Stopped, not killed: the TCP connection stays open, so silence is all the client has to go
    // by.
    peer->pause();
    // soketi asks for pings every 30 s; the client's own limit is 120.
    clock.advance(seconds(30));
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::count(recorder.debugMessages.begin(), recorder.debugMessages.end(), s("ping")) == 1; }));
    // The ping went out at 30 s and may take 30 s: at 59 s the client still waits, at 60 s it
    // gives up the connection.
    clock.advance(seconds(29));
    QCoreApplication::processEvents();
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    clock.advance(seconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Reconnecting; }));
    peer->resume();
    clock.advance(seconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return recorder.count(s("quiet")) == 2; }));
}

TEST_F(SoketiTest, AnUnknownAppKeyEndsTheConnectionForGood)
{
    auto& logs = logging::LogSystem::shared();
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Warning);
    logs.addSink(sink);
    auto client = makeClient(options(), s("no-such-key"));
    client->connect();
    ASSERT_TRUE(processEventsUntil([&] { return recorder.entered(ConnectionState::Disconnected) == 1; }));
    // Three steps of 30 s, with events handled after each, so that a timer started by one step
    // would run out in a later one.
    for (int step = 0; step < 3; ++step) {
        clock.advance(seconds(30));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(recorder.entered(ConnectionState::Connecting), 1);
    EXPECT_EQ(recorder.entered(ConnectionState::Reconnecting), 0);
    EXPECT_EQ(client->state(), ConnectionState::Disconnected);
    logs.flush();
    logs.removeSink(sink);
    // 4001 falls in the final range 4000-4099, which is why the state went to Disconnected without
    // passing through Reconnecting.
    EXPECT_GE(sink->count(logging::Level::Warning, s("Server error 4001: App key no-such-key does not exist.")), 1)
        << sink->texts(logging::Level::Warning).join(QLatin1Char('\n')).toStdString();
}

TEST_F(SoketiTest, AnUntrustedCertificateIsRefused)
{
    auto& logs = logging::LogSystem::shared();
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Error);
    logs.addSink(sink);
    auto client = makeClient(options(false));
    client->subscribe(s("updates"));
    client->connect();
    // A refused certificate is treated like a lost connection and tried again after a delay, not
    // as a final end; the state by itself does not say why, so the log is searched as well.
    ASSERT_TRUE(processEventsUntil([&] { return client->state() == ConnectionState::Reconnecting; }));
    EXPECT_EQ(recorder.entered(ConnectionState::Connected), 0);
    EXPECT_TRUE(recorder.subscribed.empty());
    logs.flush();
    logs.removeSink(sink);
    bool refused = false;
    for (const QString& text : sink->texts(logging::Level::Error)) {
        refused = refused || text.startsWith(s("Refusing the server's certificate"));
    }
    EXPECT_TRUE(refused) << sink->texts(logging::Level::Error).join(QLatin1Char('\n')).toStdString();
}

TEST_F(SoketiTest, BadAuthorisationsFailOnceAndKeepTheConnection)
{
    auto& logs = logging::LogSystem::shared();
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Verbose);
    logs.addSink(sink);
    struct Case {
        const char* channel;
        int status;
        const char* body;
        int expectedCode;
    };
    // The first row has a well-formed body under a 403, so the status must be judged before the
    // body. A status of 0 stands for no answer at all. In the next three the status is fine and
    // the body is at fault; the expected code tells the stages apart.
    const Case cases[] = {
        { "private-refused", 403, R"({"auth":"app-key:abc"})", PushErrorAuthorizationFailed },
        { "private-unreachable", 0, "", PushErrorAuthorizationFailed },
        { "private-garbage", 200, "<html>not json</html>", PushErrorAuthorizationMalformed },
        { "private-no-auth", 200, R"({"token":"x"})", PushErrorAuthorizationMalformed },
        { "private-number", 200, R"({"auth":5})", PushErrorAuthorizationMalformed },
        // A well-formed answer with a wrong signature: soketi refuses it.
        { "private-forged", 200, R"({"auth":"app-key:0000"})", PushErrorSubscriptionRefused },
    };
    for (const Case& c : cases) {
        // Copies the row: the answerer is kept by the fixture's backend, which outlives this
        // table, and runs on another thread.
        backend.answer(s(c.channel), [c](const QString&, const QString&) {
            return AuthorizationAnswer { c.status, QByteArray(c.body), c.status == 0 ? s("refused") : QString() };
        });
    }
    auto client = connectedClient();
    for (const Case& c : cases) {
        client->subscribe(s(c.channel));
    }
    // A sender that answers twice: only its first answer counts.
    const QString twice = s("private-twice");
    PushOptions twiceOptions = options();
    twiceOptions.authorizationSender = [](const AuthorizationRequest&, AuthorizationCompletion completion) {
        // Answers inside the call, unlike Backend, which posts its answer to a queue. If the
        // second answer counted, its signature would be sent and soketi's refusal would show up as
        // a second failure.
        completion({ 500, {}, {} });
        completion({ 200, QByteArrayLiteral(R"({"auth":"app-key:abc"})"), {} });
    };
    Recorder twiceRecorder;
    auto twiceClient = std::make_unique<PushClient>(SoketiPeer::kAppKey, twiceOptions);
    twiceClient->setDelegate(&twiceRecorder);
    twiceClient->subscribe(twice);
    PushOptions without = options();
    without.authorizer = nullptr;
    Recorder withoutRecorder;
    auto withoutClient = std::make_unique<PushClient>(SoketiPeer::kAppKey, without);
    withoutClient->setDelegate(&withoutRecorder);
    withoutClient->subscribe(s("private-no-authoriser"));
    twiceClient->connect();
    withoutClient->connect();

    const size_t expected = std::size(cases);
    // At least, not exactly: with an exact count a surplus report would let the wait run into its
    // timeout. The exact number is checked afterwards.
    ASSERT_TRUE(processEventsUntil([&] {
        return recorder.failures.size() >= expected && !twiceRecorder.failures.empty()
            && !withoutRecorder.failures.empty();
    }));
    // Any second report would come before a later subscription's answer.
    client->subscribe(s("still-working"));
    ASSERT_TRUE(processEventsUntil([&] { return recorder.count(s("still-working")) == 1; }));
    QCoreApplication::processEvents();

    ASSERT_EQ(recorder.failures.size(), expected);
    for (const Case& c : cases) {
        // Searched by name, since the answers are posted to a queue and may arrive in another
        // order than the table's.
        const auto failure = std::find_if(recorder.failures.begin(), recorder.failures.end(),
            [&](const Failure& f) { return f.channel == s(c.channel); });
        ASSERT_NE(failure, recorder.failures.end()) << c.channel;
        EXPECT_EQ(failure->error.domain(), kPushErrorDomain);
        EXPECT_EQ(failure->error.code(), c.expectedCode) << c.channel;
        // Each case but the forged one fails on its authorisation answer and hands it on, even the
        // unreachable one with status 0. The forged one passed that stage and was refused by the
        // server.
        EXPECT_EQ(failure->answer.has_value(), c.expectedCode != PushErrorSubscriptionRefused) << c.channel;
        EXPECT_FALSE(client->channel(s(c.channel))->isSubscribed());
    }
    EXPECT_EQ(recorder.subscribed, std::vector<QString> { s("still-working") });
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    EXPECT_EQ(recorder.entered(ConnectionState::Connected), 1);
    ASSERT_EQ(twiceRecorder.failures.size(), 1U);
    EXPECT_EQ(twiceRecorder.failures[0].answer->statusCode, 500);
    EXPECT_TRUE(twiceRecorder.subscribed.empty());
    ASSERT_EQ(withoutRecorder.failures.size(), 1U);
    EXPECT_EQ(withoutRecorder.failures[0].error.code(), PushErrorNoAuthorizer);
    EXPECT_EQ(twiceClient->state(), ConnectionState::Connected);

    logs.flush();
    logs.removeSink(sink);
    for (const logging::LogMessage& message : sink->messages()) {
        // The answers hold signatures that begin with "app-key:" and the requests an Authorization
        // header with "Bearer"; neither may appear in the log.
        EXPECT_FALSE(message.text.contains(s("app-key:")) || message.text.contains(s("Bearer")))
            << "logged a secret: " << message.text.toStdString();
    }
}

} // namespace
} // namespace tessra::push::testing
