// The push channel against the fake service and a real soketi; notifications
// reach python3-dbusmock's notification server on the test session's bus.
#include "SoketiPeer.h"

#include <tessra/classic_events/PusherAuthRequestBuilder.h>
#include <tessra/classic_events/PusherClient.h>
#include <tessra/classic_events/PusherService.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/UserNotificationSender.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tessra::classic_events {
namespace {

// soketi runs as a node process beside the rest of the suite; on a busy
// machine its answers can take far longer than the usual wait.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    // The qualified name matters: an unqualified call would find this function itself and recurse
    // without end.
    return tessra::testing::processEventsUntil(done, timeout);
}

using namespace std::chrono_literals;
using tessra::testing::FakeService;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The form fields as a decoder reads them: "+" a blank, then percent-decoding.
QMap<QString, QString> formFields(const QByteArray& body)
{
    // A repeated key overwrites the earlier value, so a test that checks a value should check the
    // number of fields as well.
    QMap<QString, QString> fields;
    for (QByteArray pair : body.split('&')) {
        // The split is at the first equals sign; a later one belongs to the value.
        const qsizetype equals = pair.indexOf('=');
        const auto decode = [](QByteArray part) {
            // Blanks have to be restored before percent-decoding. In "x%2By+z" the encoded plus
            // then survives and the result is "x+y z"; the other order would turn both into
            // blanks.
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
        };
        fields.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
    }
    return fields;
}

TEST(PusherAuthRequestBuilderTest, BuildsTheFormWithTheCredentialOfTheMoment)
{
    zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
    const PusherAuthRequestBuilder builder(QUrl(s("https://api.example.test/api/v1/pusher/auth")), client);
    // The login holds the characters that matter in a form: left unencoded, its "&channel_name="
    // would start a second channel field, and the plus and percent sign would decode to something
    // else.
    const QString login = s("taro&channel_name=x+y %z =ü");
    push::AuthorizationRequest request = builder.makeAuthRequest(s("123.456"), s("private-account-prod-42-") + login);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 60s);
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    // With no credential and no device secret, the headers for them are left out, not sent empty.
    // The comparison is between vectors, so the order of the headers counts too.
    EXPECT_EQ(request.headers,
        (Headers { { "X-ZVW-CLIENT", "osx" }, { "Content-Type", "application/x-www-form-urlencoded" } }));
    const auto fields = formFields(request.body);
    EXPECT_EQ(fields.size(), 2);
    EXPECT_EQ(fields.value(s("socket_id")), s("123.456"));
    EXPECT_EQ(fields.value(s("channel_name")), s("private-account-prod-42-") + login);

    // Bearer and device secret as they stand when each request is built.
    client.setCredential(
        zvwsdk::ZVWOAuthCredential(s("first"), s("r"), QDateTime::currentDateTimeUtc().addSecs(60), s("taro")));
    client.setDeviceSecretWithDigest(s("digest-1"), s("uuid-1"));
    request = builder.makeAuthRequest(s("1.2"), s("c"));
    EXPECT_EQ(request.headers,
        (Headers { { "Authorization", "Bearer first" }, { "X-ZVW-CLIENT", "osx" }, { "X-DEVICE-DIGEST", "digest-1" },
            { "X-DEVICE-UUID", "uuid-1" }, { "Content-Type", "application/x-www-form-urlencoded" } }));
    client.setCredential(
        zvwsdk::ZVWOAuthCredential(s("second"), s("r"), QDateTime::currentDateTimeUtc().addSecs(60), s("taro")));
    // The builder is the same constant object as before, so the new token can only come from the
    // client it refers to.
    EXPECT_EQ(builder.makeAuthRequest(s("1.2"), s("c")).headers.front().second, "Bearer second");
}

TEST(PusherServiceTest, NamesAndAddresses)
{
    EXPECT_EQ(PusherClient::channelName(s("production"), 42, s("taro")), s("private-account-production-42-taro"));
    // The sign of a negative account follows the separator, hence two hyphens, and an empty login
    // leaves the last separator at the end.
    EXPECT_EQ(PusherClient::channelName(s("production"), -3, s("")), s("private-account-production--3-"));
    struct Case {
        const char* base;
        const char* url;
    };
    // The bases have a plain path, a trailing slash after a longer path, and no path at all, where
    // the port has to survive.
    for (const Case& test : { Case { "https://a.test/api/v1", "https://a.test/api/v1/pusher/auth" },
             Case { "https://a.test/tenant/api/v1/", "https://a.test/tenant/api/v1/pusher/auth" },
             Case { "https://a.test:8443", "https://a.test:8443/pusher/auth" } }) {
        EXPECT_EQ(PusherService::authorizationURL(QUrl(s(test.base))), QUrl(s(test.url))) << test.base;
    }
}

// python3-dbusmock's notification server.
class NotificationServer {
public:
    NotificationServer()
    {
        // Sends the child's error output to that of the test, so a missing module or template can
        // be seen in the run.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(s("/usr/bin/python3"), { s("-m"), s("dbusmock"), s("--template"), s("notification_daemon") });
    }
    ~NotificationServer()
    {
        // terminate() merely asks the process to end, so it gets up to five seconds. If it is
        // still running then, the destructor of QProcess kills it.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool waitUntilServing()
    {
        // A started process does not yet answer calls. The bus name appearing is the sign that
        // notifications have somewhere to go.
        return processEventsUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                system::UserNotificationSender::serviceName);
        });
    }
    // Summary and body of every Notify call so far.
    QList<QPair<QString, QString>> notifications()
    {
        // The mock interface records the calls it receives. Its answer is read below as an array
        // of structures, each a timestamp followed by an array of variants with the arguments of
        // one call.
        QDBusMessage call = QDBusMessage::createMethodCall(system::UserNotificationSender::serviceName,
            system::UserNotificationSender::objectPath, s("org.freedesktop.DBus.Mock"), s("GetMethodCalls"));
        call << s("Notify");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        QList<QPair<QString, QString>> shown;
        // An error reply looks the same as no notifications yet, which suits callers that poll
        // until something is there.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return shown;
        }
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        // QDBusArgument is read strictly in sequence: the timestamp has to be taken out although
        // it is not used, and each begin needs its matching end before the next structure can be
        // read.
        while (!list.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant value;
                list >> value;
                arguments << value.variant();
            }
            list.endArray();
            list.endStructure();
            // Notify takes the application name, the replaced ID and the icon first, so the
            // summary is argument 3 and the body argument 4. value() gives an empty string for a
            // missing argument instead of failing on the index.
            shown.append({ arguments.value(3).toString(), arguments.value(4).toString() });
        }
        list.endArray();
        return shown;
    }

private:
    QProcess m_process;
};

// The fake with alice of "acme", a REST client signed in as alice, and a
// channel client of the test's own (the shared one outlives the fixture).
class PusherFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests wait for debug lines such as the channelName one; at a coarser level these would
        // not arrive and the waits would time out.
        logging::LogSystem::shared().setLevel(logging::Level::Verbose);
        logging::LogSystem::shared().addSink(logs);
    }
    void TearDown() override
    {
        logging::LogSystem::shared().removeSink(logs);
        // Runs what is still queued while the members that the callbacks refer to exist; they are
        // destroyed after TearDown().
        EXPECT_TRUE(tessra::testing::processQueuedCalls());
    }

    // The service has to be running before the REST client gets its settings, because address,
    // client ID and client secret are read from it. A failed assertion leaves this function, not
    // the test that called it.
    void startService(FakeService::Options options = {})
    {
        QString error;
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        alice = directory
                    .addUser({ .enterpriseId = acme,
                        .login = s("alice"),
                        .email = s("alice@example.test"),
                        .password = s("secret-1"),
                        .name = s("Alice") })
                    .id;
        const QUrl base = service.webBase();
        // The port is joined to the host, since the settings take both as one string: host "h" and
        // port 8080 give "h:8080".
        rest.setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        rest.setRequestTimeout(10s);
    }
    void signIn()
    {
        // Both callbacks set the flag, so a refused sign-in ends the wait at once with its error
        // shown instead of running into the timeout.
        bool done = false;
        rest.authenticateWithParameter(
            zvwsdk::ZVWAuthParameter(s("alice"), s("secret-1")),
            [&](const zvwsdk::ZVWOAuthCredential&) { done = true; },
            [&](const foundation::Error& error) {
                ADD_FAILURE() << error.description().toStdString();
                done = true;
            });
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
        ASSERT_TRUE(rest.isAuthenticated());
    }
    classic_records::QRVUser alicesRecord() const
    {
        classic_records::QRVUser user;
        // The account in the channel name is the enterprise, so this takes the ID of acme and not
        // alice's own.
        user.accountID = foundation::Number::integer(acme);
        user.login = s("alice");
        return user;
    }
    bool logged(const QString& text)
    {
        // Flushing first brings in lines that were logged but have not reached the sink yet. The
        // other two counters do it for the same reason.
        logging::LogSystem::shared().flush();
        for (const auto& message : logs->messages()) {
            if (message.text == text) {
                return true;
            }
        }
        return false;
    }
    // Counts whole lines. That matters for "[PusherClient] name: " plus a channel: a refused
    // subscription logs a line with the same beginning that goes on with ", response: ", and a
    // prefix count would take it for a success.
    int exactCount(const QString& text)
    {
        logging::LogSystem::shared().flush();
        int count = 0;
        for (const auto& message : logs->messages()) {
            count += message.text == text ? 1 : 0;
        }
        return count;
    }
    // For lines that end in variable text, such as an error description or the backend
    // information.
    int loggedCount(const QString& prefix)
    {
        logging::LogSystem::shared().flush();
        int count = 0;
        for (const auto& message : logs->messages()) {
            count += message.text.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<logging::CaptureSink> logs = std::make_shared<logging::CaptureSink>();
    FakeService service;
    // Order matters from here on: pusher keeps references to rest and channels, and the request
    // builder inside channels refers to rest. Destruction runs backwards, so whatever refers to a
    // client goes before that client.
    zvwsdk::ZVWRestClient rest { std::make_shared<security::MemoryKeychain>() };
    PusherClient channels;
    PusherService pusher { rest, channels };
    qint64 acme = 0;
    qint64 alice = 0;
};

// Takes setUp() through several early exits and then through a successful pass, judging by log
// lines and by the state of the channel client.
TEST_F(PusherFixture, SetUpDecisions)
{
    startService();
    // Nowhere to connect to: the decisions are what counts here.
    channels.setEndpoint({ s("127.0.0.1"), tessra::testing::freeLoopbackPort().value_or(1), {} });
    const QString channel = s("private-account-fake-%1-alice").arg(acme);

    // Signed out while the backend answers: nothing configured, no line.
    signIn();
    const auto credential = rest.credential();
    pusher.setUp(alicesRecord(), nullptr);
    // No events are processed between setUp() and this line, so the answer is handled after the
    // credential has gone.
    rest.setCredential(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return logged(s("[PusherService] channelName: ") + channel); }));
    ASSERT_TRUE(tessra::testing::processRequestsOf(rest));
    // The channelName line is written before the bearer is checked. Its presence together with a
    // null library client shows that the pass got that far and then stopped.
    EXPECT_EQ(channels.pusher(), nullptr);
    rest.setCredential(credential);

    // Backend information without "pusher_app_id", then without "env", then a failure.
    service.faults().add("GET", s("/api/v1/backend_info"),
        testing::Fault::bodyAnswer(200, QJsonObject { { s("env"), s("fake") } }).times(1));
    service.faults().add("GET", s("/api/v1/backend_info"),
        testing::Fault::bodyAnswer(200, QJsonObject { { s("pusher_app_id"), s("app-key") } }).times(1));
    service.faults().add(
        "GET", s("/api/v1/backend_info"), testing::Fault::errorAnswer(500, s("internal_error")).times(1));
    // Each of the three faults serves one request, so the rounds use them up. Which round meets
    // which fault does not matter, since the checks below look at totals.
    for (int round = 0; round < 3; ++round) {
        pusher.setUp(alicesRecord(), nullptr);
    }
    ASSERT_TRUE(processEventsUntil([&] { return loggedCount(s("[PusherService][Error] GET backendInfo: ")) == 1; }));
    // Three is one line from the signed-out pass plus the two incomplete answers. The missing
    // environment is noticed after this line is written, so that answer counts; the failed request
    // logs an error line instead.
    ASSERT_TRUE(processEventsUntil([&] { return loggedCount(s("[PusherService] backendInfo: ")) == 3; }));
    EXPECT_EQ(channels.pusher(), nullptr);
    EXPECT_FALSE(channels.currentChannelName());

    // Two set-ups whose answers arrive one after the other subscribe once.
    pusher.setUp(alicesRecord(), nullptr);
    // Both requests are out before either answer is handled. The first answer subscribes and
    // records the name at once, so the second finds it current and logs isSubscribing, without
    // waiting for the push server.
    pusher.setUp(alicesRecord(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return logged(s("[PusherService] isSubscribing: ") + channel); }));
    EXPECT_EQ(loggedCount(s("[PusherService] beginSubscribe")), 1);
    EXPECT_EQ(channels.currentChannelName(), channel);
    EXPECT_EQ(channels.appKey(), s("app-key"));
    ASSERT_TRUE(channels.authRequestBuilder());
    EXPECT_EQ(
        channels.authRequestBuilder()->authorizationURL(), QUrl(service.apiBase().toString() + s("/pusher/auth")));

    // Logout clears the name; the library client stays; the next set-up subscribes anew.
    push::PushClient* first = channels.pusher();
    channels.unsubscribe();
    EXPECT_FALSE(channels.currentChannelName());
    // The same pointer shows that unsubscribe() gave up the channel but not the library client.
    EXPECT_EQ(channels.pusher(), first);
    // A second call finds no current name and returns.
    channels.unsubscribe();
    pusher.setUp(alicesRecord(), nullptr);
    // With the name cleared the set-up no longer takes the channel for current and goes through to
    // the end, which raises the count from 1 to 2.
    ASSERT_TRUE(processEventsUntil([&] { return loggedCount(s("[PusherService] beginSubscribe")) == 2; }));
    EXPECT_EQ(channels.currentChannelName(), channel);
}

TEST(PusherClientTest, SubscribingBeforeConfigurationDoesNothing)
{
    PusherClient client;
    // No library client exists yet, so the name must not be recorded either: a name kept here
    // would make a later subscribe() for it, after configure(), look like a repetition and do
    // nothing.
    client.subscribe(s("private-account-fake-1-a"));
    client.unsubscribe();
    EXPECT_FALSE(client.currentChannelName());
    EXPECT_EQ(client.pusher(), nullptr);
}

// Sends authorization requests straight to the service, with the builder and sender that the
// channel client uses, so no push server is needed.
TEST_F(PusherFixture, TheServiceAuthorisesOnlyTheUsersChannel)
{
    startService();
    signIn();
    const PusherAuthRequestBuilder builder(PusherService::authorizationURL(*rest.settings()->apiBaseURL()), rest);
    const push::AuthorizationSender send = authorizationSender(rest);
    const QString own = service.accountChannel(alice);
    struct Case {
        QString socketId;
        QString channel;
        int status;
    };
    // In turn: the user's own channel is signed; a name one letter longer is refused with 403; a
    // socket ID that tries to bring its own channel_name field stays one malformed value and gets
    // 400; and a socket ID of the wrong form gets 400 as well.
    for (const Case& test : { Case { s("123.456"), own, 200 }, Case { s("123.456"), own + s("x"), 403 },
             Case { s("123.456&channel_name=") + own, own, 400 }, Case { s("abc"), own, 400 } }) {
        std::optional<push::AuthorizationAnswer> answer;
        send(
            builder.makeAuthRequest(test.socketId, test.channel), [&](push::AuthorizationAnswer got) { answer = got; });
        ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->statusCode, test.status) << test.socketId.toStdString() << " " << test.channel.toStdString();
        if (test.status == 200) {
            const auto signature = push::readAuthorization(*answer);
            ASSERT_TRUE(signature.ok());
            // The peer signs the same socket ID and channel for comparison, so the service must
            // produce exactly the signature expected on the push server's side.
            EXPECT_EQ(signature.value(), push::testing::SoketiPeer::sign(test.socketId, test.channel));
        }
    }
    // The request's secrets never reach the log.
    logging::LogSystem::shared().flush();
    for (const auto& message : logs->messages()) {
        // Skipping the seven characters of "Bearer " leaves the bare token, so a line that holds
        // it without the scheme is found as well.
        EXPECT_FALSE(message.text.contains(rest.bearerString()->mid(7))) << message.text.toStdString();
        // The field name stands for the form body: a logged body would contain it.
        EXPECT_FALSE(message.text.contains(s("socket_id"))) << message.text.toStdString();
    }
}

// The whole way: the fake publishes, soketi pushes, the desktop shows.
TEST_F(PusherFixture, AnItemMailEventBecomesOneNotificationAlsoAfterARefreshAndAServerRestart)
{
    QString error;
    // soketi comes first, because its port and certificate authority go into the options the
    // service is started with and into the endpoint of the channel client.
    const std::unique_ptr<push::testing::SoketiPeer> soketi = push::testing::SoketiPeer::start(&error);
    ASSERT_TRUE(soketi) << error.toStdString();
    NotificationServer desktop;
    ASSERT_TRUE(desktop.waitUntilServing()) << "python3-dbusmock's notification_daemon could not be started";
    FakeService::Options options;
    options.pushPort = soketi->port();
    options.pushAuthorities = { soketi->authority() };
    startService(options);
    signIn();
    channels.setEndpoint({ s("127.0.0.1"), soketi->port(), { soketi->authority() } });
    // A channel that is not the user's is refused: a logged failed subscription.
    classic_records::QRVUser stranger = alicesRecord();
    // The account stays the same and just the login differs, so the refusal depends on the user
    // part of the channel name.
    stranger.login = s("mallory");
    pusher.setUp(stranger, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return logged(s("[PusherClient] failedToSubscribeToChannel")); }, 20s));
    // The refused name is still the current one, since a failed subscription is logged and changes
    // nothing else.
    EXPECT_EQ(channels.currentChannelName(), service.accountChannel(alice).replace(s("alice"), s("mallory")));
    // The next set-up replaces the library client and the channel.
    pusher.setUp(alicesRecord(), nullptr);
    // Waits for the whole line, which a successful subscription writes. Nothing may be published
    // before that, because an event sent while nobody is subscribed is not delivered later.
    ASSERT_TRUE(
        processEventsUntil([&] { return logged(s("[PusherClient] name: ") + service.accountChannel(alice)); }, 20s));

    const auto publish = [&](const char* title) {
        std::optional<bool> published;
        const QByteArray data = QJsonDocument(
            QJsonObject { { s("id"), 7 }, { s("destinations_count"), 2 },
                { s("sent_at"), s("2024-03-05T01:02:03.000+0000") }, { s("share_link"), false },
                { s("title"),
                    s(title) } }).toJson(QJsonDocument::Compact);
        service.publishItemMail(alice, data, [&](bool ok, const QString& why) {
            published = ok;
            EXPECT_TRUE(ok) << why.toStdString();
        });
        // On a timeout the left side is false and the optional is not read.
        return processEventsUntil([&] { return published.has_value(); }, 20s) && *published;
    };
    // Bad data first: one decode line, nothing shown, the binding kept.
    std::optional<bool> published;
    // The object is valid JSON but lacks required keys, so decoding throws and the handler logs
    // the error.
    service.publishItemMail(alice, "{\"id\": 1}", [&](bool ok, const QString&) { published = ok; });
    ASSERT_TRUE(processEventsUntil([&] { return published.has_value(); }, 20s));
    // The acknowledgement above covers the publishing, not the arrival, so the log line is waited
    // for separately.
    ASSERT_TRUE(
        processEventsUntil([&] { return loggedCount(s("[PusherClient] item_mail: decode error: ")) == 1; }, 20s));

    // The ampersand in the title makes a missing or doubled escape visible in the body.
    ASSERT_TRUE(publish("Q1 R&D report"));
    QList<QPair<QString, QString>> shown;
    // The last answer is kept in shown, so the checks below look at the same list that ended the
    // wait.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            shown = desktop.notifications();
            return !shown.isEmpty();
        },
        20s));
    // One entry proves two things: the undecodable event showed nothing, and the good one was
    // shown once.
    ASSERT_EQ(shown.size(), 1);
    // This is the title for an event with share_link false and no error code.
    EXPECT_EQ(shown[0].first, s("Sending the File Delivery was completed"));
    // Escaped once, for the server's body markup.
    EXPECT_TRUE(shown[0].second.startsWith(s("Subject: Q1 R&amp;D report\nSent at: 2024/3/5 ")))
        << shown[0].second.toStdString();

    // A refresh ends the token the set-up saw; soketi restarts; the channel is
    // authorised again with the new token and the next event arrives.
    const QString before = *rest.bearerString();
    bool refreshed = false;
    rest.refreshAccessTokenWithSuccess([&](const zvwsdk::ZVWOAuthCredential&) { refreshed = true; },
        [&](const foundation::Error& failure) {
            ADD_FAILURE() << failure.description().toStdString();
            refreshed = true;
        });
    ASSERT_TRUE(processEventsUntil([&] { return refreshed; }));
    // If the token had not changed, a successful authorization after the restart would prove
    // nothing about reading it anew.
    ASSERT_NE(*rest.bearerString(), before);
    // The line for this channel is already in the log from the first subscription. Waiting for its
    // mere presence would end at once, so the count has to rise.
    const int subscribedBefore = exactCount(s("[PusherClient] name: ") + service.accountChannel(alice));
    ASSERT_TRUE(soketi->restart(&error)) << error.toStdString();
    // No set-up is called here: the autoReconnect option from configure() brings the connection
    // back, and the authorizer is asked again for the new socket. The longer limit leaves room for
    // the restart and the reconnection.
    ASSERT_TRUE(processEventsUntil(
        [&] { return exactCount(s("[PusherClient] name: ") + service.accountChannel(alice)) > subscribedBefore; },
        60s));
    ASSERT_TRUE(publish("Q2 report"));
    // The server's list still holds the first notification, so the total is two.
    ASSERT_TRUE(processEventsUntil([&] { return desktop.notifications().size() == 2; }, 20s));
    // Index 1 is the later call, which ties the second notification to the event published after
    // the restart.
    EXPECT_TRUE(desktop.notifications().value(1).second.startsWith(s("Subject: Q2 report")));
}

} // namespace
} // namespace tessra::classic_events
