/*
 * Tests the host switch and the fetches after sign-in by checking which shell calls happen and in
 * what order. A recording shell lists its calls as strings, and the second fixture adds each
 * change of the cached user to the same list, so one comparison covers both. Backend requests wait
 * in the fake client until a test takes one and answers it, which lets a test look at the state
 * between two steps. Logs are captured to check what is reported.
 */
#include "FakeBackendClient.h"
#include "LogCapture.h"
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
using testing::LogCapture;
using testing::serviceError;

// Writes each call into one list, with its argument where that matters, so a test can compare the
// whole sequence at once. Clearing refreshSucceeds makes the shell refuse a host that the
// configuration has accepted.
class RecordingShell final : public AppShell {
public:
    void logout() override { calls.push_back("logout"); }
    bool refreshAppEnvironment(const QString& hostname) override
    {
        calls.push_back("refreshAppEnvironment:" + hostname);
        return refreshSucceeds;
    }
    void saveMigrationFile() override { calls.push_back("saveMigrationFile"); }
    void handleCurrentEnterprise(const foundation::Value&) override { calls.push_back("handleCurrentEnterprise"); }
    void showModalAlert(const foundation::Error& error) override
    {
        calls.push_back("showModalAlert:" + error.localizedDescription());
    }

    std::vector<QString> calls;
    bool refreshSucceeds = true;
};

class SwitchHostTest : public ::testing::Test {
protected:
    SwitchHostTest()
    {
        // Apart from their host values, the two entries differ only in the stone settings, which
        // "broken" lacks. The aliases "g" and "b" lead to one host of each kind.
        const QByteArray json = R"({
          "good": {"scheme": "https", "host": "good", "client_id": "c", "client_secret": "s",
                   "stone_host_port": "x:1", "stone_sport": "1"},
          "broken": {"scheme": "https", "host": "broken", "client_id": "c", "client_secret": "s"},
          "alias": {"g": "good", "b": "broken"}})";
        // The members are built before this body runs, so config already exists when its file is
        // written. The tests therefore depend on the configuration reading the file later than its
        // construction.
        QFile file(dir.filePath("hosts.dat"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*cipher.encrypt(QString::fromUtf8(json)));
    }

    QTemporaryDir dir;
    LocalStringCipher cipher;
    AppConfigFile config { dir.filePath("hosts.dat"), cipher };
    RecordingShell shell;
    LogCapture log;
};

TEST_F(SwitchHostTest, ResolvedUsableHostLogsOutThenSwitches)
{
    EXPECT_EQ(switchToHostForSignIn("g", config, shell), "good");
    EXPECT_EQ(shell.calls, (std::vector<QString> { "logout", "refreshAppEnvironment:good" }));
}

TEST_F(SwitchHostTest, HostWithoutAnEnvironmentStopsBeforeAnythingIsLoggedOut)
{
    // An alias of the unusable host, that host itself, a name not in the file, empty text, and the
    // key of the alias table, which is not a host although it is in the file.
    for (const char* text : { "b", "broken", "unknown", "", "alias" }) {
        EXPECT_EQ(switchToHostForSignIn(text, config, shell), std::nullopt) << text;
        EXPECT_EQ(log.count(Level::Error, QStringLiteral("[LoginViewController] invalid host name: ") + text), 1)
            << text;
    }
    EXPECT_TRUE(shell.calls.empty());

    // The shell refusing the host also stops the attempt.
    shell.refreshSucceeds = false;
    EXPECT_EQ(switchToHostForSignIn("good", config, shell), std::nullopt);
}

// The "g" that switchToHostForSignIn turns into "good" fails here, because the name goes to the
// configuration as it stands. The list is still empty after that, so the calls compared at the end
// come from "good" alone.
TEST_F(SwitchHostTest, ResolvedHostIsNotResolvedAgain)
{
    // "g" is an alias: a name the form already resolved is taken as a host.
    EXPECT_FALSE(switchToResolvedHost("g", config, shell));
    EXPECT_EQ(log.count(Level::Error, QStringLiteral("[LoginViewController] invalid host name: g")), 1);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_TRUE(switchToResolvedHost("good", config, shell));
    EXPECT_EQ(shell.calls, (std::vector<QString> { "logout", "refreshAppEnvironment:good" }));
}

// Each request stays in client.users or client.enterprises until the test takes it out and runs
// its success or failure. The members that fetch and the observer use are declared before them, so
// they are destroyed after them.
class PostSignInFetchTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    foundation::UserDefaults defaults { dir.filePath("d.ini") };
    security::MemoryKeychain keychain { classicAccessGroup };
    LocalStringCipher cipher;
    UserSecretStore userSecrets { defaults, keychain, cipher };
    FakeBackendClient client;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    classic_records::QRVUsersManager cache;
    // Each store of `me` shows in the shell's calls, so that the order shows.
    foundation::ObservationToken watchMe = cache.observeMe([this](const auto&, const auto& user) {
        shell->calls.push_back("me:" + (user ? user->login.value_or("<none>") : QStringLiteral("<cleared>")));
    });
    // Keeps only a weak pointer to the shell, so the fixture's shared pointer decides how long the
    // shell lives.
    PostSignInFetch fetch { client, userSecrets, shell, cache };
    LogCapture log;
    const UserSecretInfo account { "alice", "pw" };
};

TEST_F(PostSignInFetchTest, UserThenAccountThenMigrationThenEnterprise)
{
    // Stores the login as typed, so the checks below can see it replaced by "Alice" while the
    // password stays.
    userSecrets.save("alice", "pw");
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    ASSERT_EQ(client.users.size(), 1u);
    // The enterprise request is made inside the user's success handler, so none may exist yet.
    EXPECT_TRUE(client.enterprises.empty());
    FakeBackendClient::take(client.users)
        .success(foundation::Value(foundation::Dictionary { { "login", "Alice" }, { "cloud_home", "home-a" } }));
    // The user record in the cache, and the login as the service writes it,
    // under the stored password.
    ASSERT_TRUE(cache.me());
    EXPECT_EQ(cache.me()->cloudHome, "home-a");
    EXPECT_EQ(userSecrets.get()->login, "Alice");
    EXPECT_EQ(userSecrets.get()->password, "pw");
    ASSERT_EQ(client.enterprises.size(), 1u);
    FakeBackendClient::take(client.enterprises).success(foundation::Value(foundation::Dictionary {}));
    EXPECT_EQ(shell->calls, (std::vector<QString> { "me:Alice", "saveMigrationFile", "handleCurrentEnterprise" }));
    // The enterprise answer goes to the shell, which only records the call here. The fetch itself
    // does not put it in the cache.
    EXPECT_FALSE(cache.currentEnterprise());
}

TEST_F(PostSignInFetchTest, AnswerWithoutLoginSavesTheEmptyLoginAndANonObjectIsIgnored)
{
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "name", "A" } }));
    ASSERT_TRUE(cache.me());
    EXPECT_EQ(cache.me()->login, std::nullopt);
    // The empty login reaches the store, whose keychain refuses an item
    // without a key: logged, and the defaults hold the empty login.
    EXPECT_EQ(cipher.decrypt(*defaults.data("QRVUsername")), "");
    // Only the keychain half of the save fails, and it does so with a warning. The fetch still
    // goes on to the later steps.
    ASSERT_EQ(log.sink().texts(Level::Warning).size(), 1);
    EXPECT_TRUE(log.sink()
                    .texts(Level::Warning)
                    .front()
                    .startsWith("[UserSecretInfo] An exception has occurred: failed to save a password to keychain. "));

    shell->calls.clear();
    // The first answer left an enterprise request waiting. It is dropped so that the last check
    // speaks for the second answer alone.
    client.enterprises.clear();
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    cache.setMe(std::nullopt);
    // Clearing the cached user was itself recorded as "me:<cleared>", so the list has to be
    // emptied again before the array answer arrives.
    shell->calls.clear();
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Array {}));
    EXPECT_TRUE(shell->calls.empty());
    EXPECT_FALSE(cache.me());
    EXPECT_TRUE(client.enterprises.empty());
}

TEST_F(PostSignInFetchTest, FailuresByKind)
{
    struct Case {
        const char* name;
        foundation::Error error;
        bool logsOut;
    };
    const std::vector<Case> cases {
        { "cancelled", foundation::Error::withDescription("NSURLErrorDomain", -999, "cancelled"), false },
        { "device restriction",
            serviceError(QStringLiteral("no_device_has_been_registered"), "refused", { fakeDeviceKey }), false },
        { "time-out", foundation::Error::withDescription("NSURLErrorDomain", -1001, "timed out"), true },
    };
    for (const Case& c : cases) {
        shell->calls.clear();
        fetch.retrieveUserInfoAndShowProjectWindow(account);
        FakeBackendClient::take(client.users).failure(c.error);
        // The error is logged before its kind is looked at, so the two cases that keep the session
        // are counted here too.
        EXPECT_EQ(log.count(Level::Error, c.error.localizedDescription()), 1) << c.name;
        const std::vector<QString> expected = c.logsOut
            ? std::vector<QString> { "logout", "showModalAlert:" + c.error.localizedDescription() }
            : std::vector<QString> {};
        EXPECT_EQ(shell->calls, expected) << c.name;
    }
}

// The steps done for the user are not undone when the enterprise fails: both entries stay ahead of
// the logout. The failure runs only the inner request's handler, hence the single alert.
TEST_F(PostSignInFetchTest, EnterpriseFailureAfterTheUserLogsOutAndAlertsOnce)
{
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "login", "alice" } }));
    FakeBackendClient::take(client.enterprises).failure(serviceError(QStringLiteral("server_error"), "server failed"));
    EXPECT_EQ(shell->calls,
        (std::vector<QString> { "me:alice", "saveMigrationFile", "logout", "showModalAlert:server failed" }));
}

TEST_F(PostSignInFetchTest, HandlersDoNothingOnceTheShellIsGone)
{
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    // Two requests wait, so that one can succeed and the other fail after the shell is gone.
    fetch.retrieveUserInfoAndShowProjectWindow(account);
    const std::weak_ptr<RecordingShell> watch = shell;
    shell.reset();
    // Shows that neither the fetch nor the waiting handlers keep the shell alive.
    ASSERT_TRUE(watch.expired());
    FakeBackendClient::take(client.users).success(foundation::Value(foundation::Dictionary { { "login", "x" } }));
    FakeBackendClient::take(client.users).failure(serviceError(QStringLiteral("server_error")));
    EXPECT_TRUE(client.enterprises.empty());
    // The login "x" from the late answer was never saved.
    EXPECT_EQ(userSecrets.get(), std::nullopt);
    EXPECT_FALSE(cache.me());
}

} // namespace
} // namespace tessra::classic_auth
