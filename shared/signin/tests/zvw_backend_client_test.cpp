// The sign-in core through the adapter over the real REST client, against the
// fake service on an ephemeral port.
#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth/Authenticator.h"
#include "tessra/classic_auth/ClassicKeychain.h"
#include "tessra/classic_auth/ClientSettings.h"
#include "tessra/classic_auth/CredentialNotifications.h"
#include "tessra/classic_auth/DeviceAuthorizationError.h"
#include "tessra/classic_auth/SignInFlow.h"
#include "tessra/classic_auth/ZVWBackendClient.h"

#include <tessra/foundation/Clock.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace tessra::classic_auth {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;
using tessra::testing::LogCapture;
using Kind = AuthError::Kind;

// Written to a file as this machine's serial number and expected again as the device's uuid at the
// service.
const QString serial = QStringLiteral("SER1AL-0001");

// Runs posted tasks when the test drains it (the refresh timer's queue).
class ManualQueue final : public foundation::TaskExecutor {
public:
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    void drain()
    {
        // A task is taken off the queue before it runs, so it may post further ones; those run in
        // the same drain().
        while (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

private:
    std::deque<std::function<void()>> tasks_;
};

// Differs from a plain call list in one point: it keeps the enterprise answer, whose arrival tells
// a test that the fetch is done.
class RecordingShell final : public AppShell {
public:
    void logout() override { calls.push_back("logout"); }
    bool refreshAppEnvironment(const QString& hostname) override
    {
        calls.push_back("refreshAppEnvironment:" + hostname);
        return true;
    }
    void saveMigrationFile() override { calls.push_back("saveMigrationFile"); }
    void handleCurrentEnterprise(const foundation::Value& answer) override
    {
        calls.push_back("handleCurrentEnterprise");
        // Set after the call is recorded, so a test that waits for this value finds the list
        // complete.
        enterprise = answer;
    }
    void showModalAlert(const foundation::Error& error) override
    {
        calls.push_back("showModalAlert:" + error.localizedDescription());
    }
    // The retry action is dropped; a test that wants another attempt starts the fetch itself.
    void showServiceUnreachable(const foundation::Error& error, std::function<void()>) override
    {
        calls.push_back("showServiceUnreachable:" + error.localizedDescription());
    }

    std::vector<QString> calls;
    std::optional<foundation::Value> enterprise;
};

// Here the REST client, the adapter, the timer and the authenticator work together as in the app,
// and the service is the fake part. Answers arrive through the event loop, so a test has to wait
// for them. The stored data lies in a temporary directory and in memory keychains.
class ZVWBackendClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // The port is known only once the service runs, which is why the client settings are made
        // here and not in a member's initializer.
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        alice = directory
                    .addUser({ .enterpriseId = acme,
                        .login = "alice",
                        .email = "alice@example.com",
                        .password = "alice-pw",
                        .cloudHome = "home-alice" })
                    .id;
        // This account and the two after it each have the right password and are still refused a
        // plain sign-in: one is deactivated, one must give a code, one has not set up its second
        // step.
        directory.addUser({ .enterpriseId = acme, .login = "gone", .password = "gone-pw", .active = false });
        directory.addUser({ .enterpriseId = acme,
            .login = "otto",
            .password = "otto-pw",
            .twoStep = tessra::testing::TwoStepVerification::EmailCode });
        directory.addUser({ .enterpriseId = acme,
            .login = "nora",
            .password = "nora-pw",
            .twoStep = tessra::testing::TwoStepVerification::NotSetUp });
        const qint64 other = directory.addEnterprise({ .account = "other", .name = "Other" }).id;
        // The same address and password in two enterprises, as "bob1" and "bob2". The address
        // alone is therefore ambiguous, and a team has to decide.
        for (const qint64 enterprise : { acme, other }) {
            directory.addUser({ .enterpriseId = enterprise,
                .login = enterprise == acme ? "bob1" : "bob2",
                .email = "bob@example.com",
                .password = "bob-pw" });
        }
        locked = directory.addEnterprise({ .account = "locked", .name = "Locked", .deviceRestriction = true }).id;

        // Shorter than the 10 s the tests wait, so a request without an answer ends as a client
        // error before the test gives up.
        restClient.setRequestTimeout(5s);
        const QUrl base = service.webBase();
        // The port is part of the host entry, since the service listens on a different one in each
        // run.
        settings = APIClientSettings::make(
            { { "scheme", base.scheme() }, { "host", base.host() + ':' + QString::number(base.port()) },
                { "client_id", service.clientId() }, { "client_secret", service.clientSecret() } });
        ASSERT_TRUE(settings);
        // From here on the REST client has its settings; a sign-in before this call would have
        // none.
        settings->configureRestClient(backend, userSecrets, authenticator);
    }

    // This machine's serial number, from a file of the test's own.
    device::SystemInfoSources makeSources()
    {
        // Runs while the members are being built, so `dir` has to exist already.
        QFile serialFile(dir.filePath("serial"));
        EXPECT_TRUE(serialFile.open(QIODevice::WriteOnly));
        // The line break must be stripped by the reader: a later test expects the serial without
        // it in the request header.
        serialFile.write(serial.toUtf8() + "\n");
        device::SystemInfoSources result;
        result.productSerialPath = dir.filePath("serial");
        // Points to a file that does not exist, so no id of the real machine gets into a test.
        result.machineIdPath = dir.filePath("absent");
        return result;
    }

    // Turns the callback into a return value by running the event loop until the answer is there,
    // for 10 s at most.
    AuthResult signIn(AuthParameter parameter)
    {
        std::optional<AuthResult> result;
        authenticator.authenticate(parameter, [&result](const AuthResult& outcome) { result = outcome; });
        EXPECT_TRUE(processEventsUntil([&result] { return result.has_value(); }, 10s));
        // Without an answer the check above has already failed; the error returned here spares the
        // caller an empty optional.
        return result.value_or(AuthResult(AuthError::unkwown("no answer")));
    }
    // Leaves the optional fields empty; a test that needs a team sets it afterwards.
    static AuthParameter password(const QString& login, const QString& secret)
    {
        return { login, secret, std::nullopt, std::nullopt };
    }
    // The device probe's failure, as the sign-in screens read it.
    std::optional<DeviceAuthorizationError> probeDevice()
    {
        std::optional<foundation::Result<void>> result;
        authenticator.checkDeviceAuthState([&result](const foundation::Result<void>& outcome) { result = outcome; });
        EXPECT_TRUE(processEventsUntil([&result] { return result.has_value(); }, 10s));
        // Success and a missing answer both give an empty result, and so does an error that is no
        // device refusal. An empty result alone does not prove that the probe succeeded.
        if (!result || result->ok()) {
            return std::nullopt;
        }
        return deviceAuthorizationError(backend.traits(result->error()));
    }

    // Declared first and so destroyed last: the service outlives the clients that talk to it.
    FakeService service;
    qint64 acme = 0;
    qint64 alice = 0;
    qint64 locked = 0;
    QTemporaryDir dir;
    // Calls makeSources(), which writes into `dir`, so it must stay below it and above
    // `systemInfo`.
    device::SystemInfoSources sources = makeSources();
    device::SystemInfo systemInfo { sources };
    // The REST client's own keychain, apart from `keychain` below, which holds the passwords and
    // device secrets of the sign-in core.
    std::shared_ptr<security::MemoryKeychain> libraryKeychain = std::make_shared<security::MemoryKeychain>();
    zvwsdk::ZVWRestClient restClient { libraryKeychain };
    ZVWBackendClient backend { restClient };
    // Starts at the real time; a test moves it on with advance() instead of waiting minutes for a
    // refresh.
    foundation::ManualClock clock { std::chrono::system_clock::now() };
    ManualQueue timerQueue;
    // Counts the announcements of the fixture's own timer, so a test can show that this timer
    // stayed silent.
    int posted = 0;
    CredentialTimer timer { backend, timerQueue, [this] { ++posted; }, clock };
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
    security::MemoryKeychain keychain { classicAccessGroup };
    LocalStringCipher cipher;
    UserSecretStore userSecrets { defaults, keychain, cipher };
    device::DeviceSecretRepogitory deviceSecrets { keychain };
    Authenticator authenticator { backend, timer, userSecrets, deviceSecrets, systemInfo };
    std::shared_ptr<const APIClientSettings> settings;
    LogCapture log;
};

TEST_F(ZVWBackendClientTest, SignInHandsOverTheServiceCredentialAndStartsTheTimer)
{
    // These settings come from configureRestClient() in SetUp(). No credential exists before the
    // first sign-in.
    ASSERT_TRUE(restClient.settings().has_value());
    EXPECT_EQ(restClient.settings()->clientID(), service.clientId());
    EXPECT_TRUE(restClient.needsToPersistentCredential());
    EXPECT_FALSE(backend.isAuthenticated());

    // The address is matched without regard to case, and the credential brings the login "alice"
    // in place of the typed address.
    const AuthResult result = signIn(password("ALICE@example.com", "alice-pw"));
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(result));
    const OAuthCredential& credential = std::get<OAuthCredential>(result);
    EXPECT_EQ(credential.login, "alice");
    EXPECT_EQ(credential.email, "alice@example.com");
    EXPECT_GT(credential.expiration, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(backend.isAuthenticated());
    EXPECT_EQ(backend.currentCredential()->expiration, credential.expiration);
    EXPECT_TRUE(timer.isScheduled());

    // With a team the overlapped address signs in.
    AuthParameter team = password("bob@example.com", "bob-pw");
    team.team = "other";
    const AuthResult teamResult = signIn(team);
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(teamResult));
    // "bob2" belongs to the team "other"; without the team the same address and password are
    // refused as ambiguous.
    EXPECT_EQ(std::get<OAuthCredential>(teamResult).login, "bob2");
    EXPECT_FALSE(log.anyContains("alice-pw"));
}

TEST_F(ZVWBackendClientTest, RefusalsMapToTheirSignInErrors)
{
    struct Case {
        const char* name;
        AuthParameter parameter;
        AuthError expected;
    };
    // The wrong password and the unknown account give the same error, so the sign-in does not tell
    // whether a login exists.
    const std::vector<Case> cases {
        { "wrong password", password("alice", "wrong"), AuthError::of(Kind::invalidAccountOrPassword) },
        { "unknown account", password("nobody", "x"), AuthError::of(Kind::invalidAccountOrPassword) },
        { "deactivated account", password("gone", "gone-pw"), AuthError::of(Kind::invalidResourceOwner) },
        { "overlapped e-mail", password("bob@example.com", "bob-pw"), AuthError::of(Kind::overlappedEmail) },
        { "one-time token required", password("otto", "otto-pw"),
            AuthError::onetimeTokenRequired("require_hotp_onetime_token") },
    };
    for (const Case& c : cases) {
        const AuthResult result = signIn(c.parameter);
        ASSERT_TRUE(std::holds_alternative<AuthError>(result)) << c.name;
        EXPECT_EQ(std::get<AuthError>(result), c.expected)
            << c.name << ": " << std::get<AuthError>(result).description().toStdString();
    }
    // Two-step verification not set up: the service's own message.
    const AuthResult setup = signIn(password("nora", "nora-pw"));
    ASSERT_TRUE(std::holds_alternative<AuthError>(setup));
    EXPECT_EQ(std::get<AuthError>(setup).kind(), Kind::setupTwoStepVerification);
    EXPECT_FALSE(std::get<AuthError>(setup).payload().isEmpty());
    // The payload is shown to the user, so it has to be the service's message and not the code
    // that stands for it.
    EXPECT_NE(std::get<AuthError>(setup).payload(), "require_set_onetime_password");
    // No refusal above may leave a credential behind or start a timer that would refresh it.
    EXPECT_FALSE(timer.isScheduled());
    EXPECT_FALSE(backend.isAuthenticated());
}

TEST_F(ZVWBackendClientTest, TransportFailuresAndCancellation)
{
    service.faults().add("POST", "/oauth/token", Fault::dropConnection());
    const AuthResult dropped = signIn(password("alice", "alice-pw"));
    // Removes the dropped connection before the next fault is added; otherwise both would apply to
    // the same path.
    service.faults().clear();
    ASSERT_TRUE(std::holds_alternative<AuthError>(dropped));
    EXPECT_EQ(std::get<AuthError>(dropped).kind(), Kind::unkwown);
    EXPECT_FALSE(std::get<AuthError>(dropped).payload().isEmpty());

    // The answer is held for 2 s, below the client's time-out of 5 s, so the request is still open
    // when it is cancelled.
    service.faults().add("POST", "/oauth/token", Fault::delayedAnswer(2000ms).times(1));
    // The first sign-in is in the log already. Only a count above this one shows that the second
    // request has arrived.
    const qsizetype asked = service.requestLog().matching("POST", "/oauth/token").size();
    std::optional<AuthResult> result;
    // Not done through signIn(), which would return only after the answer and leave no moment to
    // cancel.
    authenticator.authenticate(
        password("alice", "alice-pw"), [&result](const AuthResult& outcome) { result = outcome; });
    // Cancelled while the service holds the request.
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestLog().matching("POST", "/oauth/token").size() > asked; }, 10s));
    restClient.cancelAuthTasks();
    ASSERT_TRUE(processEventsUntil([&result] { return result.has_value(); }, 10s));
    // A cancelled sign-in has a kind of its own, so a screen can tell it from a failure, although
    // it is logged like one.
    EXPECT_EQ(std::get<AuthError>(*result), AuthError::of(Kind::cancel));
    const QStringList errors = log.sink().texts(Level::Error);
    // One entry for the dropped connection and one for the cancelled request.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.back().startsWith("[Authenticator] failure: ")) << errors.back().toStdString();
    EXPECT_TRUE(errors.back().endsWith(" domain: NSURLErrorDomain")) << errors.back().toStdString();
    EXPECT_FALSE(timer.isScheduled());
}

TEST_F(ZVWBackendClientTest, DeviceRestrictionRefusalsByCode)
{
    using E = DeviceAuthorizationError;
    auto& directory = service.directory();
    // Three users of the restricted enterprise cover the cases: "rita" with an approved device,
    // "sam" with one that waits, and later "nell" with none.
    const qint64 rita = directory.addUser({ .enterpriseId = locked, .login = "rita", .password = "rita-pw" }).id;
    const qint64 sam = directory.addUser({ .enterpriseId = locked, .login = "sam", .password = "sam-pw" }).id;
    auto& approved = directory.addDevice({ .userId = rita, .uuid = serial });
    directory.approveDevice(approved.id);
    // Copied before the next device is added, so nothing below depends on the reference into the
    // directory.
    const QString ritaDigest = approved.digest;
    const QString samDigest = directory.addDevice({ .userId = sam, .uuid = serial }).digest; // waiting

    // The sign-in itself succeeds in a restricted enterprise; the restriction shows only in the
    // probe that follows.
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("rita", "rita-pw"))));
    EXPECT_EQ(probeDevice(), E::requestHeaderHasNoDigest);
    // The serial is right and the digest wrong; the next step turns this round. Each step has one
    // wrong value, so the two errors cannot be confused.
    backend.setDeviceSecret("not-the-digest", serial);
    EXPECT_EQ(probeDevice(), E::deviceExistsButDigestWrong);
    backend.setDeviceSecret(ritaDigest, "OTHER-SERIAL");
    EXPECT_EQ(probeDevice(), E::deviceExistsButUuidWrong);

    // The stored secret of the login and host, with this machine's serial.
    ASSERT_TRUE(deviceSecrets.update(std::make_shared<device::DeviceSecret>(ritaDigest, settings->host(), "rita")).ok());
    // Looks the secret up by login and host and gives it to the client with the serial from
    // `systemInfo`. Neither value is set by hand here.
    authenticator.restoreDeviceSecret("rita", settings->host());
    EXPECT_EQ(probeDevice(), std::nullopt);
    // The last request is the probe, and its header shows that the serial from the file reached
    // the service without its line break.
    EXPECT_EQ(service.requestLog().last()->header("x-device-uuid"), serial.toUtf8());

    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("sam", "sam-pw"))));
    backend.setDeviceSecret(samDigest, serial);
    // Digest and serial both match a known device, so what is left is the missing approval.
    EXPECT_EQ(probeDevice(), E::thisDeviceDoesNotPermittedByAdmin);

    directory.addUser({ .enterpriseId = locked, .login = "nell", .password = "nell-pw" });
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("nell", "nell-pw"))));
    EXPECT_EQ(probeDevice(), E::noDeviceHasBeenRegistered);

    // An ordinary service error is no device refusal.
    service.faults().add("GET", "/api/v1/enterprises/current", Fault::errorAnswer(500, "internal_error", "failed", {}));
    // The request does fail here, with status 500; the result is empty because that error says
    // nothing about the device.
    EXPECT_EQ(probeDevice(), std::nullopt);
    // The digest works like a password for the device and must not reach the log.
    EXPECT_FALSE(log.anyContains(ritaDigest));
}

class PostSignInFetchServiceTest : public ZVWBackendClientTest {
protected:
    void SetUp() override
    {
        // Goes first: it starts the service and configures the client that the fetch uses.
        ZVWBackendClientTest::SetUp();
        // The token is kept in a member, so the observation lasts for the whole test and ends
        // before the cache is destroyed.
        watchMe = cache.observeMe([this](const auto&, const auto& user) {
            shell->calls.push_back("me:" + (user ? user->login.value_or("") : QString("none")));
        });
    }
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    classic_records::QRVUsersManager cache;
    // No notification center is passed, so these tests leave out the new attempt when the host
    // becomes reachable.
    PostSignInFetch fetcher { backend, userSecrets, shell, cache };
    foundation::ObservationToken watchMe;
};

TEST_F(PostSignInFetchServiceTest, StoresTheUserRecordThenHandsOverTheEnterprise)
{
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("alice@example.com", "alice-pw"))));
    // Saved under the address on purpose of the check below: after the fetch the login "alice"
    // must have replaced it.
    userSecrets.save("alice@example.com", "alice-pw");
    fetcher.retrieveUserInfoAndShowProjectWindow(*userSecrets.get());
    // The enterprise is the last step of the fetch, so its arrival means that the user and the
    // stored account are done.
    ASSERT_TRUE(processEventsUntil([&] { return shell->enterprise.has_value(); }, 10s));

    EXPECT_EQ(shell->calls, (std::vector<QString> { "me:alice", "saveMigrationFile", "handleCurrentEnterprise" }));
    ASSERT_TRUE(cache.me());
    EXPECT_EQ(cache.me()->cloudHome, "home-alice");
    // The login as the service writes it, under the stored password.
    EXPECT_EQ(userSecrets.get()->login, "alice");
    EXPECT_EQ(userSecrets.get()->password, "alice-pw");
    ASSERT_TRUE(shell->enterprise->isDictionary());
    const foundation::Value* account = shell->enterprise->asDictionary()->find("account");
    ASSERT_TRUE(account);
    // The service's answer reaches the shell with its fields, here the account name of the user's
    // enterprise.
    EXPECT_EQ(*account, foundation::Value("acme"));
    EXPECT_FALSE(cache.currentEnterprise()) << "the enterprise step of the shell stores the enterprise";
}

TEST_F(PostSignInFetchServiceTest, OnlyARefusedCredentialLogsOut)
{
    // "rita" has no device in the restricted enterprise, so the fetch after her sign-in is refused
    // because of the device.
    service.directory().addUser({ .enterpriseId = locked, .login = "rita", .password = "rita-pw" });
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("rita", "rita-pw"))));
    const UserSecretInfo account { "rita", "rita-pw" };
    fetcher.retrieveUserInfoAndShowProjectWindow(account);
    // The refusal asks nothing of the shell, so the logged error is the only sign to wait for.
    ASSERT_TRUE(processEventsUntil([&] { return !log.sink().texts(Level::Error).empty(); }, 10s));
    // What the refusal queued has run: it asked nothing of the shell.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(shell->calls.empty());
    EXPECT_FALSE(cache.me());
    // One entry: a device refusal is not followed by an attempt to renew the credential, which
    // would be logged as well.
    EXPECT_EQ(log.sink().texts(Level::Error).size(), 1u);

    // A failing server and a cut connection keep the sign-in; a 401 of the
    // service ends it.
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("alice", "alice-pw"))));
    // The three cases differ only in how one request fails. A text that begins with
    // "showModalAlert:" also marks the case that must log out.
    const struct {
        const char* name;
        Fault fault;
        QString lastCall;
    } cases[] = {
        { "server failure", Fault::errorAnswer(500, "internal_error", "failed", {}), "showServiceUnreachable:" },
        { "connection cut", Fault::dropConnection(), "showServiceUnreachable:" },
        { "credential refused", Fault::errorAnswer(401, "invalid_token", "expired", {}), "showModalAlert:" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait below looks at the last call, so an entry left from the case before would end
        // it at once.
        shell->calls.clear();
        service.faults().clear();
        // Hits the enterprise request alone; the token requests still reach the service as usual.
        service.faults().add("GET", "/api/v1/enterprises/current", c.fault);
        fetcher.retrieveUserInfoAndShowProjectWindow({ "alice", "alice-pw" });
        ASSERT_TRUE(processEventsUntil(
            [&] { return !shell->calls.empty() && shell->calls.back().startsWith("show"); }, 10s));
        EXPECT_TRUE(shell->calls.back().startsWith(c.lastCall)) << shell->calls.back().toStdString();
        // Searched in the whole list, since the logout comes before the alert and is not the last
        // entry.
        const bool loggedOut = std::find(shell->calls.begin(), shell->calls.end(), "logout") != shell->calls.end();
        EXPECT_EQ(loggedOut, c.lastCall == "showModalAlert:");
    }
}

// The refresh timer's tick refreshes at the service and the poster announces
// it on the session bus.
TEST_F(ZVWBackendClientTest, RefreshAnnouncesTheNewCredentialOnTheBus)
{
    const QString connectionName = "observer-" + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection observerConnection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    auto observing = std::make_unique<ipc::DistributedNotificationCenter>(observerConnection);
    ASSERT_TRUE(observing->isListening());
    ipc::DistributedNotificationCenter posting { QDBusConnection::sessionBus() };
    const QString ours = QDBusConnection::sessionBus().baseService();
    QObject context;
    std::vector<ipc::DistributedNotification> received;
    observing->addObserver("com.harrowfield.tessra.macos.classic.did.update.credential", &context,
        [&](const ipc::DistributedNotification& note) {
            if (note.sender == ours) {
                received.push_back(note);
            }
        });

    CredentialTimer busTimer { backend, timerQueue, didUpdateCredentialPoster(posting), clock };
    service.setAccessTokenLifetime(1800s);
    ASSERT_TRUE(std::holds_alternative<OAuthCredential>(signIn(password("alice", "alice-pw"))));
    timer.cancel(); // the sign-in started the fixture's own timer
    const QDateTime first = backend.currentCredential()->expiration;
    busTimer.update();
    clock.advance(180s);
    timerQueue.drain();
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }, 10s));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received.front().userInfo.isEmpty());
    EXPECT_GE(backend.currentCredential()->expiration, first);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Refresh success"), 1);
    EXPECT_EQ(posted, 0);

    // A failed refresh posts nothing.
    service.faults().add("POST", "/oauth/token", Fault::errorAnswer(500, "internal_error", "failed", {}));
    clock.advance(180s);
    timerQueue.drain();
    ASSERT_TRUE(processEventsUntil([&] { return !log.sink().texts(Level::Error).empty(); }, 10s));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(received.size(), 1u);
    busTimer.cancel();
    observing.reset();
    QDBusConnection::disconnectFromBus(connectionName);
}

TEST(DidUpdateCredentialPoster, FailedPostIsLoggedAndAGoneCenterIsLeftAlone)
{
    LogCapture log;
    // No connection of this name was ever opened, so the center holds a disconnected one and every
    // post fails.
    ipc::DistributedNotificationCenter offline { QDBusConnection(QStringLiteral("never-connected")) };
    didUpdateCredentialPoster(offline)();
    const QStringList errors = log.sink().texts(Level::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().startsWith(
        "[CredentialTimer] ❌️ Could not post com.harrowfield.tessra.macos.classic.did.update.credential: "));

    auto center
        = std::make_unique<ipc::DistributedNotificationCenter>(QDBusConnection(QStringLiteral("never-connected")));
    // Made while the center lives and called after it is gone: the function must notice this
    // itself, as it does not keep the center alive.
    const std::function<void()> post = didUpdateCredentialPoster(*center);
    center.reset();
    post();
    // Still the one error from the first part. A post through the second center would have failed
    // on its connection and added another.
    EXPECT_EQ(log.sink().texts(Level::Error).size(), 1);
}

} // namespace
} // namespace tessra::classic_auth
