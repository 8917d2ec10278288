/*
 * Tests two steps of a sign-in: switching the app to the host chosen for it, and fetching the user
 * and then the enterprise once the sign-in has succeeded. RecordingShell writes the shell's calls
 * into one list, so a test can compare a whole sequence and its order. In the fetch tests a
 * request waits in FakeBackendClient until the test takes it and answers with success or failure;
 * that answer decides what PostSignInFetch does next. After it the tests look at the stored
 * account, the user cache and the shell's calls, the state that an answer may change.
 */
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth/ClassicKeychain.h"
#include "tessra/classic_auth/SignInFlow.h"

#include <tessra/security/MemoryKeychain.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_auth {
namespace {

using logging::Level;
using testing::FakeBackendClient;
using testing::fakeDeviceKey;
using tessra::testing::LogCapture;
using testing::serviceError;

// An entry is the method's name, with the host or the error's description after a colon where
// there is one, so one string comparison checks the call and its argument. The enterprise answer
// is not recorded, only that it was handed over.
class RecordingShell final : public AppShell {
public:
    void logout() override { calls.push_back("logout"); }
    bool refreshAppEnvironment(const QString& hostname) override
    {
        // Recorded before the result is returned, so a refused host still leaves its entry in the
        // list.
        calls.push_back("refreshAppEnvironment:" + hostname);
        return refreshSucceeds;
    }
    void saveMigrationFile() override { calls.push_back("saveMigrationFile"); }
    void handleCurrentEnterprise(const foundation::Value&) override { calls.push_back("handleCurrentEnterprise"); }
    void showModalAlert(const foundation::Error& error) override
    {
        calls.push_back("showModalAlert:" + error.localizedDescription());
    }
    void showServiceUnreachable(const foundation::Error& error, std::function<void()> retryAction) override
    {
        calls.push_back("showServiceUnreachable:" + error.localizedDescription());
        // Kept instead of run, so that a test decides when the user asks for another attempt. A
        // later report replaces the earlier action.
        retry = std::move(retryAction);
    }
    void showSignInWindow() override { calls.push_back("showSignInWindow"); }
    std::function<void()> retry;

    std::vector<QString> calls;
    bool refreshSucceeds = true;
};

class SwitchHostTest : public ::testing::Test {
protected:
    SwitchHostTest()
    {
        // "good" is complete. "broken" lacks both stone fields, so it can be found but not used.
        // The alias table leads "g" to the usable host and "b" to the unusable one.
        const QByteArray json = R"({
          "good": {"scheme": "https", "host": "good", "client_id": "c", "client_secret": "s",
                   "stone_host_port": "x:1", "stone_sport": "1"},
          "broken": {"scheme": "https", "host": "broken", "client_id": "c", "client_secret": "s"},
          "alias": {"g": "good", "b": "broken"}})";
        // The members are already built when this body runs, so `config` was given a path with no
        // file behind it yet. It has to read the file on a later use, not in its constructor. The
        // local QFile closes when the body ends, which writes out what it still buffers.
        QFile file(dir.filePath("hosts.dat"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Written with the same cipher that `config` holds; plain JSON would not be readable to
        // it.
        file.write(*cipher.encrypt(QString::fromUtf8(json)));
    }

    QTemporaryDir dir;
    LocalStringCipher cipher;
    // Uses `dir` and `cipher`, so both must be declared above it.
    AppConfigFile config { dir.filePath("hosts.dat"), cipher };
    RecordingShell shell;
    LogCapture log;
};

TEST_F(SwitchHostTest, ResolvedUsableHostLogsOutThenSwitches)
{
    // The result is the resolved host "good", not the typed "g", and the shell is given the
    // resolved name too.
    EXPECT_EQ(switchToHostForSignIn("g", config, shell), "good");
    EXPECT_EQ(shell.calls, (std::vector<QString> { "logout", "refreshAppEnvironment:good" }));
}

TEST_F(SwitchHostTest, HostWithoutAnEnvironmentStopsBeforeAnythingIsLoggedOut)
{
    // "b" resolves to the unusable "broken", "unknown" has no entry, and "alias" is a key of the
    // file but names the alias table, not a host.
    for (const char* text : { "b", "broken", "unknown", "", "alias" }) {
        EXPECT_EQ(switchToHostForSignIn(text, config, shell), std::nullopt) << text;
        // The message carries the text as typed: "b" is logged as "b", not as "broken". The count
        // of one also holds for the empty text, although three earlier messages begin with the
        // same words, because whole messages are compared.
        EXPECT_EQ(log.count(Level::Error, QStringLiteral("[LoginViewController] invalid host name: ") + text), 1)
            << text;
    }
    // The host is checked before the logout, so a mistyped name does not cost the user the current
    // session.
    EXPECT_TRUE(shell.calls.empty());

    // The shell refusing the host also stops the attempt.
    shell.refreshSucceeds = false;
    // "good" is a usable host, so here the empty result comes from refreshAppEnvironment()
    // returning false.
    EXPECT_EQ(switchToHostForSignIn("good", config, shell), std::nullopt);
}

TEST_F(SwitchHostTest, ResolvedHostIsNotResolvedAgain)
{
    // "g" is an alias: a name the form already resolved is taken as a host.
    EXPECT_FALSE(switchToResolvedHost("g", config, shell));
    // Looked up as a host, "g" has no environment, and the refusal is logged as it is for a typed
    // name.
    EXPECT_EQ(log.count(Level::Error, QStringLiteral("[LoginViewController] invalid host name: g")), 1);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_TRUE(switchToResolvedHost("good", config, shell));
    EXPECT_EQ(shell.calls, (std::vector<QString> { "logout", "refreshAppEnvironment:good" }));
}

// Members are built in the order written and destroyed in reverse: `fetch` needs the ones above
// it, and `watchMe` ends before the cache it observes.
class PostSignInFetchTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    foundation::UserDefaults defaults { dir.filePath("d.ini") };
    security::MemoryKeychain keychain { classicAccessGroup };
    LocalStringCipher cipher;
    UserSecretStore userSecrets { defaults, keychain, cipher };
    FakeBackendClient client;
    // The fixture is the only lasting owner; the last test drops this pointer to see what the
    // fetch does without a shell.
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    classic_records::QRVUsersManager cache;
    // Each store of `me` shows in the shell's calls, so that the order shows.
    foundation::ObservationToken watchMe = cache.observeMe([this](const auto&, const auto& user) {
        // Uses `shell` without a check, so once a test has reset it no user may be stored in the
        // cache.
        shell->calls.push_back("me:" + (user ? user->login.value_or("<none>") : QStringLiteral("<cleared>")));
    });
    foundation::NotificationCenter notifications;
    PostSignInFetch fetch { client, userSecrets, shell, cache, notifications };
    LogCapture log;
    // The account handed to the fetch. Its password serves for a renewal and is stored again under
    // the login the service returns.
    const UserSecretInfo account { "alice", "pw" };
};

TEST_F(PostSignInFetchTest, UserThenAccountThenMigrationThenEnterprise)
{
    userSecrets.save("alice", "pw");
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    ASSERT_EQ(client.users.size(), 1u);
    // The enterprise is asked for only after the user's answer, so its request must not exist yet.
    EXPECT_TRUE(client.enterprises.empty());
    FakeBackendClient::take(client.users)
        .success(foundation::Value(foundation::Dictionary { { "login", "Alice" }, { "cloud_home", "home-a" } }));
    // The user record in the cache, and the login as the service writes it,
    // under the stored password.
    ASSERT_TRUE(cache.me());
    EXPECT_EQ(cache.me()->cloudHome, "home-a");
    // Saved as "alice", answered as "Alice": the service's spelling replaces the stored one.
    EXPECT_EQ(userSecrets.get()->login, "Alice");
    EXPECT_EQ(userSecrets.get()->password, "pw");
    ASSERT_EQ(client.enterprises.size(), 1u);
    FakeBackendClient::take(client.enterprises).success(foundation::Value(foundation::Dictionary {}));
    EXPECT_EQ(shell->calls, (std::vector<QString> { "me:Alice", "saveMigrationFile", "handleCurrentEnterprise" }));
    // Storing the enterprise is left to the shell's handleCurrentEnterprise(), and this shell only
    // records the call.
    EXPECT_FALSE(cache.currentEnterprise());
}

TEST_F(PostSignInFetchTest, AnswerWithoutLoginIsAnErrorAndANonObjectIsIgnored)
{
    userSecrets.save("alice", "pw");
    // A missing login and an empty one are treated alike, as an answer that names no user.
    for (const foundation::Dictionary& answer :
        { foundation::Dictionary { { "name", "A" } }, foundation::Dictionary { { "login", "" } } }) {
        shell->calls.clear();
        fetch.retrieveUserInfoAndShowProjectWindow(account);
        FakeBackendClient::take(client.users).success(foundation::Value(answer));
        // Nothing stored: the stored account stays as it was, and no enterprise is asked for.
        EXPECT_FALSE(cache.me());
        EXPECT_EQ(userSecrets.get()->login, "alice");
        EXPECT_EQ(userSecrets.get()->password, "pw");
        EXPECT_TRUE(client.enterprises.empty());
        EXPECT_EQ(shell->calls, std::vector<QString> { "showModalAlert:The service's answer has no login." });
    }
    EXPECT_EQ(log.count(Level::Error, "The service's answer has no login."), 2);

    shell->calls.clear();
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    // An array is no object at all, which leads to no alert, unlike an object without a login.
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Array {}));
    EXPECT_TRUE(shell->calls.empty());
    EXPECT_FALSE(cache.me());
    EXPECT_TRUE(client.enterprises.empty());
}

TEST_F(PostSignInFetchTest, FailuresByKind)
{
    using foundation::Error;
    struct Case {
        const char* name;
        Error error;
        // An entry that ends in a colon is completed in the loop; the others are compared as they
        // stand.
        std::vector<QString> shellCalls; // the error's description follows each alert's name
        int logged = 1; // a refused credential is logged again when its renewal is refused too
    };
    // The rows made here share the code and the description and differ in the status alone, so it
    // is the status that picks the reaction.
    const auto status = [](qint64 code) { return serviceError(QStringLiteral("some_code"), "refused", {}, {}, code); };
    // The device restriction carries 401 just like the refused credential, yet it must not log
    // out: its code and device key set it apart. The cancelled request asks nothing of the shell
    // either.
    const std::vector<Case> cases {
        { "cancelled", Error::withDescription("NSURLErrorDomain", -999, "cancelled"), {} },
        { "device restriction",
            serviceError(QStringLiteral("no_device_has_been_registered"), "refused", { fakeDeviceKey }, {}, 401),
            {} },
        { "time-out", Error::withDescription("NSURLErrorDomain", -1001, "timed out"), { "showServiceUnreachable:" } },
        { "offline", Error::withDescription("NSURLErrorDomain", -1009, "offline"), { "showServiceUnreachable:" } },
        { "unknown host", Error::withDescription("NSURLErrorDomain", -1003, "no host"), { "showServiceUnreachable:" } },
        { "server failure", status(503), { "showServiceUnreachable:" } },
        // Signed out, the user needs the sign-in window.
        { "credential refused", status(401), { "logout", "showModalAlert:", "showSignInWindow" }, 2 },
        { "forbidden", status(403), { "logout", "showModalAlert:", "showSignInWindow" }, 2 },
        { "other answer", status(404), { "showModalAlert:" } },
    };
    for (const Case& c : cases) {
        shell->calls.clear();
        fetch.retrieveUserInfoAndShowProjectWindow(account);
        FakeBackendClient::take(client.users).failure(c.error);
        // The renewal is refused as well: the refresh, then the stored password.
        if (!client.refreshes.empty()) {
            FakeBackendClient::take(client.refreshes).failure(c.error);
            ASSERT_EQ(client.authentications.size(), 1u) << c.name;
            FakeBackendClient::take(client.authentications).failure(c.error);
        }
        EXPECT_TRUE(client.users.empty()) << c.name << ": renewed once only";
        EXPECT_EQ(log.count(Level::Error, c.error.localizedDescription()), c.logged) << c.name;
        std::vector<QString> expected = c.shellCalls;
        for (QString& call : expected) {
            // For status 404, "showModalAlert:" becomes "showModalAlert:refused"; "logout" stays
            // unchanged.
            if (call.endsWith(':')) {
                call += c.error.localizedDescription();
            }
        }
        EXPECT_EQ(shell->calls, expected) << c.name;
        // Several rows share the description "refused", so without clearing the counts would add
        // up from row to row.
        log.sink().clear();
    }
}

TEST_F(PostSignInFetchTest, ARefusedCredentialIsRenewedBeforeTheSignInIsDropped)
{
    userSecrets.save("alice", "pw");
    const foundation::Error unknownToken = serviceError(QStringLiteral("invalid_token"), "not known", {}, {}, 401);
    // An ASSERT in here leaves only the lambda, not the test. The steps after signedIn() run even
    // when it fails.
    const auto signedIn = [&] {
        ASSERT_EQ(client.users.size(), 1u) << "the fetch runs again";
        FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "login", "alice" } }));
        FakeBackendClient::take(client.enterprises).success(foundation::Value(foundation::Dictionary {}));
        EXPECT_EQ(std::count(shell->calls.begin(), shell->calls.end(), "logout"), 0);
        EXPECT_EQ(shell->calls.back(), "handleCurrentEnterprise");
        EXPECT_EQ(userSecrets.get()->password, "pw") << "the stored sign-in is kept";
    };
    // The refresh token still counts.
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).failure(unknownToken);
    // A successful refresh is enough: the user is asked for again and the password stays unused.
    FakeBackendClient::take(client.refreshes).emptySuccess();
    EXPECT_TRUE(client.authentications.empty());
    signedIn();

    // The service forgot both tokens: the stored password signs in again.
    shell->calls.clear();
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).failure(unknownToken);
    FakeBackendClient::take(client.refreshes).failure(unknownToken);
    // One entry over the whole test so far, so the first round signed in with no password.
    ASSERT_EQ(client.parameters.size(), 1u);
    EXPECT_EQ(client.parameters[0].username, "alice");
    EXPECT_EQ(client.parameters[0].password, "pw");
    FakeBackendClient::take(client.authentications).credentialSuccess(OAuthCredential { "alice", {}, {} });
    signedIn();

    // Renewed, but refused again: no second round.
    shell->calls.clear();
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).failure(unknownToken);
    FakeBackendClient::take(client.refreshes).emptySuccess();
    // The renewal worked, but the repeated fetch is refused. One renewal is allowed for each
    // fetch; otherwise a service that keeps refusing would be asked without end.
    FakeBackendClient::take(client.users).failure(unknownToken);
    EXPECT_TRUE(client.refreshes.empty());
    EXPECT_EQ(shell->calls, (std::vector<QString> { "logout", "showModalAlert:not known", "showSignInWindow" }));

    // Without a stored password only the refresh is tried.
    shell->calls.clear();
    // The empty password of the account handed in rules out the second way, although this test
    // saved "pw" for the same login earlier.
    fetch.retrieveUserInfoAndShowProjectWindow(UserSecretInfo { "alice", {} });
    FakeBackendClient::take(client.users).failure(unknownToken);
    FakeBackendClient::take(client.refreshes).failure(unknownToken);
    EXPECT_TRUE(client.authentications.empty());
    EXPECT_EQ(shell->calls, (std::vector<QString> { "logout", "showModalAlert:not known", "showSignInWindow" }));
}

TEST_F(PostSignInFetchTest, AnUnreachableServiceIsTriedAgainWhenReachableOrAskedTo)
{
    const foundation::Error offline = foundation::Error::withDescription("NSURLErrorDomain", -1009, "offline");
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).failure(offline);
    ASSERT_TRUE(shell->retry);
    // A failure alone starts no new request; it waits for the notification or for the user.
    EXPECT_TRUE(client.users.empty());

    notifications.post(reachabilityChangedReachable);
    ASSERT_EQ(client.users.size(), 1u) << "the host became reachable";
    // The second failure hands the shell a new retry action, and that is the one called next.
    FakeBackendClient::take(client.users).failure(offline);
    shell->retry();
    ASSERT_EQ(client.users.size(), 1u) << "the user asked";
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "login", "alice" } }));
    // Nothing was saved in this test, so the stored account comes from the fetch, with the
    // password it was given.
    EXPECT_EQ(userSecrets.get()->login, "alice");
    EXPECT_EQ(userSecrets.get()->password, "pw");
    ASSERT_EQ(client.enterprises.size(), 1u);

    // Once the sign-in went on, neither starts another.
    notifications.post(reachabilityChangedReachable);
    // The enterprise request is still unanswered here. An old retry action may still be called,
    // but it must not begin a second fetch beside the running one.
    shell->retry();
    EXPECT_TRUE(client.users.empty());
    EXPECT_EQ(std::count(shell->calls.begin(), shell->calls.end(), "logout"), 0);
}

TEST_F(PostSignInFetchTest, EnterpriseFailureAfterTheUserKeepsTheSignInAndTellsOnce)
{
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "login", "alice" } }));
    FakeBackendClient::take(client.enterprises)
        .failure(serviceError(QStringLiteral("server_error"), "server failed", {}, {}, 500));
    // The steps of the user's answer are done and stay done; the failure adds a single report and
    // no logout.
    EXPECT_EQ(shell->calls,
        (std::vector<QString> { "me:alice", "saveMigrationFile", "showServiceUnreachable:server failed" }));
    EXPECT_TRUE(cache.me());
    EXPECT_EQ(userSecrets.get()->password, "pw");
}

TEST_F(PostSignInFetchTest, HandlersDoNothingOnceTheShellIsGone)
{
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    // Two fetches, so that after the shell is gone one can be answered with success and the other
    // with failure.
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    const std::weak_ptr<RecordingShell> watch = shell;
    shell.reset();
    // The fetch must not own the shell: with its requests still open, the fixture's pointer was
    // the last one.
    ASSERT_TRUE(watch.expired());
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "login", "x" } }));
    FakeBackendClient::take(client.users).failure(serviceError(QStringLiteral("server_error")));
    // The answer held a valid login, yet nothing follows from it: no enterprise request, no stored
    // account, no cached user.
    EXPECT_TRUE(client.enterprises.empty());
    EXPECT_EQ(userSecrets.get(), std::nullopt);
    EXPECT_FALSE(cache.me());
}

} // namespace
} // namespace tessra::classic_auth
